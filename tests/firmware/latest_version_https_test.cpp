// The latest-version check against a real TLS server on 127.0.0.1.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/diag.h"
#include "firmware/curl_https_client.h"
#include "firmware/dongle_identity.h"
#include "tests/firmware/latest_version_cases.h"
#include "tests/firmware/tls_test_site.h"

namespace corvane {
namespace {

using namespace latest_version_cases;
using ::testing::ElementsAre;

class LatestVersionHttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The site is local: no proxy from the environment may stand between.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
        try {
            site_ = std::make_unique<fakes::TlsTestSite>();
        } catch (const std::exception& e) {
            setUpError_ = e.what();
        }
    }
    static void TearDownTestSuite() { site_.reset(); }

    void SetUp() override { ASSERT_TRUE(site_) << setUpError_; }

    static std::unique_ptr<fakes::TlsTestSite> site_;
    static std::string setUpError_;
};

std::unique_ptr<fakes::TlsTestSite> LatestVersionHttpsTest::site_;
std::string LatestVersionHttpsTest::setUpError_;

TEST_F(LatestVersionHttpsTest, TrustedSiteGivesTheLatestVersion) {
    expectTrustedSiteGivesTheLatestVersion(site_->caPath(), [](const std::string& cert) { return site_->httpsUrl(cert); });
}

// Each failure gives "Unable" with the trace, and the client's own error says
// why: curl's text, so that a failure for the wrong reason shows.
TEST_F(LatestVersionHttpsTest, EveryFailureGivesUnableWithTheTrace) {
    expectEveryFailureGivesUnableWithTheTrace(
        site_->caPath(), [](const std::string& cert) { return site_->httpsUrl(cert); },
        {"unable to get local issuer certificate", "subject name matches", "certificate has expired"});
}

// A plain TCP listener on 127.0.0.1 that never answers: whatever connects to it
// stays in its backlog, where the test looks for it afterwards.
class PlainListener {
public:
    PlainListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error(std::string("plain listener: ") + std::strerror(errno));
        }
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { close(fd_); }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // What the first connection waiting in the backlog sent, or nothing when none came.
    std::optional<std::string> takeConnection() {
        const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return std::nullopt;
        pollfd readable{peer, POLLIN, 0};
        std::string sent;
        char buffer[512];
        while (poll(&readable, 1, 200) > 0) {
            const ssize_t n = read(peer, buffer, sizeof buffer);
            if (n <= 0) break;
            sent.append(buffer, static_cast<std::size_t>(n));
        }
        close(peer);
        return sent;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The client speaks only https: an address of another scheme, or of none (which
// libcurl would take for http), fails before anything is sent.
TEST(HttpsClientScheme, PlainHttpAddressIsRefusedBeforeAnyConnection) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    PlainListener listener;
    const std::string path = listener.hostAndPort() + "/Dongle/QTX748/latest";
    // Short limits: a client that did connect would wait in vain for an answer.
    CurlHttpsClient client("/nonexistent/cacert.pem", quick());
    for (const std::string& url : {"http://" + path, "HTTP://" + path, path}) {
        SCOPED_TRACE(url);
        try {
            client.get(url);
            ADD_FAILURE() << "get() succeeded";
        } catch (const CurlError& e) {
            EXPECT_EQ(e.code(), CURLE_UNSUPPORTED_PROTOCOL) << e.what();
        }
        const std::optional<std::string> request = listener.takeConnection();
        EXPECT_FALSE(request) << "the listener was reached; it got: " << request.value_or("");
    }
    diag::Recorder recorder;
    EXPECT_EQ(fetchLatestVersion(client, "http://" + listener.hostAndPort(), false), "Unable");
    EXPECT_THAT(recorder.lines(), ElementsAre(kTrace));
    EXPECT_FALSE(listener.takeConnection());
}

TEST_F(LatestVersionHttpsTest, OnlyTheGivenBundleIsTrusted) {
    // OpenSSL's default store, which the client must not consult, is pointed at the test CA...
    setenv("SSL_CERT_FILE", site_->caPath().c_str(), 1);
    setenv("SSL_CERT_DIR", site_->dir().c_str(), 1);
    // ...while the client's bundle holds another CA, or is missing.
    CurlHttpsClient otherCa(site_->dir() + "/otherca.pem", roomy());
    CurlHttpsClient missing(site_->dir() + "/no-such-bundle.pem", roomy());
    for (CurlHttpsClient* client : {&otherCa, &missing}) {
        diag::Recorder recorder;
        EXPECT_EQ(fetchLatestVersion(*client, site_->httpsUrl("good"), false), "Unable");
        EXPECT_THAT(recorder.lines(), ElementsAre(kTrace));
    }
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace corvane

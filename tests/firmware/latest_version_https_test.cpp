// The latest-version check against a real TLS server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/diag.h"
#include "firmware/curl_https_client.h"
#include "firmware/dongle_identity.h"
#include "tests/firmware/tls_test_site.h"

namespace corvane {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* const kTrace = "Cann't get the latest version";

// Roomy limits where the answer is to arrive; short ones where the server stalls.
HttpsLimits roomy() {
    HttpsLimits limits;
    limits.connectTimeout = std::chrono::seconds(20);
    limits.totalTimeout = std::chrono::seconds(30);
    return limits;
}

HttpsLimits quick() {
    HttpsLimits limits;
    limits.connectTimeout = std::chrono::seconds(2);
    limits.totalTimeout = std::chrono::seconds(2);
    limits.lowSpeedTime = std::chrono::seconds(1);
    return limits;
}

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
    struct Case {
        const char* behaviour;
        bool sink;
        std::string latest;
    };
    const Case cases[] = {
        {"", false, "2.1.6"},                    // body "2.1.6\n"
        {"", true, "AS3.0.1"},                   // body "AS3.0.1\r\n"
        {"/redirect-to-https", false, "2.1.6"},  // a redirect within https is followed
        {"/leadingblank", false, " 2.1.6"},
        {"/empty", false, ""},
        {"/unable", false, "Unable"},  // the site's own word: no trace
    };
    CurlHttpsClient client(site_->caPath(), roomy());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.behaviour) + (c.sink ? " latest_as" : " latest"));
        diag::Recorder recorder;
        EXPECT_EQ(fetchLatestVersion(client, site_->httpsUrl("good") + c.behaviour, c.sink), c.latest);
        EXPECT_THAT(recorder.lines(), IsEmpty());
    }
}

// Each failure gives "Unable" with the trace, and the client's own error says
// why: curl's text, so that a failure for the wrong reason shows.
TEST_F(LatestVersionHttpsTest, EveryFailureGivesUnableWithTheTrace) {
    struct Case {
        const char* name;
        const char* cert;
        const char* behaviour;
        bool stalls;
        const char* error;  // regex on HttpsError's text; null when get() succeeds
    };
    const Case cases[] = {
        {"other CA", "other", "", false, "unable to get local issuer certificate"},
        {"wrong host name", "wronghost", "", false, "subject name matches"},
        {"expired certificate", "expired", "", false, "certificate has expired"},
        {"redirect to http", "good", "/redirect-to-http", false, "[Pp]rotocol .http. not supported"},
        {"redirect without target", "good", "/redirect-nowhere", false, "HTTP status 302"},
        {"endless redirects", "good", "/redirect-loop", false, "Maximum"},
        {"404", "good", "/404", false, "404"},
        {"500", "good", "/500", false, "500"},
        {"10 MiB chunked body", "good", "/big", false, "larger than 4096 bytes"},
        {"silent server", "good", "/silent", true, "timed out|too slow"},
        {"drip-feeding server", "good", "/drip", true, "timed out|too slow"},
        {"body not UTF-8", "good", "/notutf8", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlHttpsClient client(site_->caPath(), c.stalls ? quick() : roomy());
        const std::string site = site_->httpsUrl(c.cert) + c.behaviour;
        {
            diag::Recorder recorder;
            EXPECT_EQ(fetchLatestVersion(client, site, false), "Unable");
            EXPECT_THAT(recorder.lines(), ElementsAre(kTrace));
        }
        const std::string url = site + "/Dongle/QTX748/latest";
        if (c.error) {
            try {
                client.get(url);
                ADD_FAILURE() << "get() succeeded";
            } catch (const HttpsError& e) {
                EXPECT_THAT(e.what(), ContainsRegex(c.error));
            }
        } else {
            EXPECT_NO_THROW(client.get(url));
        }
    }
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

// The latest-version check on Windows: libcurl with Schannel against the
// stand-in site that wine_run.py --tls-site runs on 127.0.0.1, trusting only
// the bundle it is given. Schannel words its failures its own way (these are
// the texts under Wine).
// libcurl first: it brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include <windows.h>
#include <wincrypt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/path_text.h"
#include "firmware/curl_https_client.h"
#include "firmware/dongle_identity.h"
#include "tests/firmware/latest_version_cases.h"

namespace corvane {
namespace {

using namespace latest_version_cases;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// CORVANE_TLS_SITE: "<cert dir>;good=PORT;wronghost=PORT;expired=PORT;other=PORT;http=PORT".
class TestSite {
public:
    TestSite() {
        const char* value = std::getenv("CORVANE_TLS_SITE");
        if (value == nullptr) return;
        std::stringstream fields(value);
        std::getline(fields, dir_, ';');
        for (std::string field; std::getline(fields, field, ';');) {
            const auto eq = field.find('=');
            if (eq != std::string::npos) ports_[field.substr(0, eq)] = std::atoi(field.c_str() + eq + 1);
        }
    }
    bool present() const { return !dir_.empty(); }
    std::string file(const std::string& name) const { return dir_ + "\\" + name; }
    // By name: libcurl's own check of the host name against a bundle's CA, which Schannel
    // needs, compares DNS names only (the maker's site has one; the test certificates name
    // both localhost and 127.0.0.1).
    std::string httpsUrl(const std::string& cert) const {
        return "https://localhost:" + std::to_string(ports_.at(cert));
    }

private:
    std::string dir_;
    std::map<std::string, int> ports_;
};

class LatestVersionSchannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!site.present()) GTEST_SKIP() << "no test site (run through wine_run.py --tls-site)";
    }
    TestSite site;
};

TEST_F(LatestVersionSchannelTest, TrustedSiteGivesTheLatestVersion) {
    expectTrustedSiteGivesTheLatestVersion(pathFromUtf8(site.file("ca.pem")),
                                           [this](const std::string& cert) { return site.httpsUrl(cert); });
}

TEST_F(LatestVersionSchannelTest, EveryFailureGivesUnableWithTheTrace) {
    expectEveryFailureGivesUnableWithTheTrace(
        pathFromUtf8(site.file("ca.pem")), [this](const std::string& cert) { return site.httpsUrl(cert); },
        {"CERT_TRUST_IS_PARTIAL_CHAIN|CERT_TRUST_IS_UNTRUSTED_ROOT", "failed to match connection hostname",
         "CERT_TRUST_IS_NOT_TIME_VALID"});
}

// The test CA in the user's root store of this (Wine) system for as long as it lives.
class TrustedBySystem {
public:
    explicit TrustedBySystem(const std::string& pemFile) {
        std::ifstream in(pathFromUtf8(pemFile), std::ios::binary);
        const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return;
        std::vector<BYTE> der(size);
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
        store_ = CertOpenSystemStoreW(0, L"ROOT");
        if (store_ != nullptr) {
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, &cert_);
        }
    }
    ~TrustedBySystem() {
        if (cert_ != nullptr) CertDeleteCertificateFromStore(cert_);  // frees the context too
        if (store_ != nullptr) CertCloseStore(store_, 0);
    }
    bool added() const { return cert_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT cert_ = nullptr;
};

// A plain GET with libcurl's defaults, which on Windows trust the system's store.
bool systemStoreTrusts(const std::string& url) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    const auto discard = +[](char*, size_t size, size_t count, void*) { return size * count; };
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return rc == CURLE_OK;
}

// The system's own store is not consulted: with the test CA trusted there, a
// client whose bundle holds another CA, or no bundle at all, still refuses.
TEST_F(LatestVersionSchannelTest, OnlyTheGivenBundleIsTrusted) {
    TrustedBySystem trusted(site.file("ca.pem"));
    ASSERT_TRUE(trusted.added());
    ASSERT_TRUE(systemStoreTrusts(site.httpsUrl("good") + "/Dongle/QTX748/latest"))
        << "the system does not trust the CA";
    CurlHttpsClient otherCa(pathFromUtf8(site.file("otherca.pem")), roomy());
    CurlHttpsClient missing(pathFromUtf8(site.file("no-such-bundle.pem")), roomy());
    for (CurlHttpsClient* client : {&otherCa, &missing}) {
        diag::Recorder recorder;
        EXPECT_EQ(fetchLatestVersion(*client, site.httpsUrl("good"), false), "Unable");
        EXPECT_THAT(recorder.lines(), ElementsAre(kTrace));
    }
}

// The bundle lies next to the executable, and the install folder may be named in any script.
TEST_F(LatestVersionSchannelTest, BundleInAFolderWhoseNameIsNotAscii) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / pathFromUtf8("corvane-J\xc3\xb6rg-\xe6\x97\xa5\xe6\x9c\xac");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(pathFromUtf8(site.file("ca.pem")), CurlHttpsClient::bundledCaPath(dir),
                               std::filesystem::copy_options::overwrite_existing);
    CurlHttpsClient client(CurlHttpsClient::bundledCaPath(dir), roomy());
    diag::Recorder recorder;
    EXPECT_EQ(fetchLatestVersion(client, site.httpsUrl("good"), false), "2.1.6");
    EXPECT_THAT(recorder.lines(), IsEmpty());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace corvane

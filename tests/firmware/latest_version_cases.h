// The latest-version check's cases against the local TLS test site, shared by
// the builds whose TLS libraries differ: only the words of the certificate
// failures do.
#pragma once

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "base/diag.h"
#include "firmware/curl_https_client.h"
#include "firmware/dongle_identity.h"

namespace corvane::latest_version_cases {

inline const char* const kTrace = "Cann't get the latest version";

// Roomy limits where the answer is to arrive; short ones where the server stalls.
inline HttpsLimits roomy() {
    HttpsLimits limits;
    limits.connectTimeout = std::chrono::seconds(20);
    limits.totalTimeout = std::chrono::seconds(30);
    return limits;
}

inline HttpsLimits quick() {
    HttpsLimits limits;
    limits.connectTimeout = std::chrono::seconds(2);
    limits.totalTimeout = std::chrono::seconds(2);
    limits.lowSpeedTime = std::chrono::seconds(1);
    return limits;
}

// The site's base URL for the server with the certificate named `cert`.
using SiteUrl = std::function<std::string(const std::string& cert)>;

inline void expectTrustedSiteGivesTheLatestVersion(const std::filesystem::path& ca, const SiteUrl& site) {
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
    CurlHttpsClient client(ca, roomy());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.behaviour) + (c.sink ? " latest_as" : " latest"));
        diag::Recorder recorder;
        EXPECT_EQ(fetchLatestVersion(client, site("good") + c.behaviour, c.sink), c.latest);
        EXPECT_THAT(recorder.lines(), ::testing::IsEmpty());
    }
}

// How the TLS library words each certificate failure (ECMAScript regexes).
struct CertificateErrors {
    const char* otherCa;
    const char* wrongHost;
    const char* expired;
};

// get()'s outcome besides libcurl's result codes: the client's own HttpsError
// (an HTTP status, a body too large), which is no CurlError.
inline constexpr int kClientsOwnError = -1;

// Each failure gives "Unable" with the trace, and the client's own error says
// why: libcurl's result code (the same on every release, where its texts are
// not), and for the certificate failures the TLS library's words, which tell
// the three apart.
inline void expectEveryFailureGivesUnableWithTheTrace(const std::filesystem::path& ca, const SiteUrl& site,
                                                      const CertificateErrors& words) {
    struct Case {
        const char* name;
        const char* cert;
        const char* behaviour;
        bool stalls;
        int code;           // the CurlError's code, kClientsOwnError, or CURLE_OK when get() succeeds
        const char* error;  // regex on the error's text, or null
    };
    const Case cases[] = {
        {"other CA", "other", "", false, CURLE_PEER_FAILED_VERIFICATION, words.otherCa},
        {"wrong host name", "wronghost", "", false, CURLE_PEER_FAILED_VERIFICATION, words.wrongHost},
        {"expired certificate", "expired", "", false, CURLE_PEER_FAILED_VERIFICATION, words.expired},
        {"redirect to http", "good", "/redirect-to-http", false, CURLE_UNSUPPORTED_PROTOCOL, nullptr},
        {"redirect without target", "good", "/redirect-nowhere", false, kClientsOwnError, "HTTP status 302"},
        {"endless redirects", "good", "/redirect-loop", false, CURLE_TOO_MANY_REDIRECTS, nullptr},
        {"404", "good", "/404", false, CURLE_HTTP_RETURNED_ERROR, "404"},
        {"500", "good", "/500", false, CURLE_HTTP_RETURNED_ERROR, "500"},
        {"10 MiB chunked body", "good", "/big", false, kClientsOwnError, "larger than 4096 bytes"},
        {"silent server", "good", "/silent", true, CURLE_OPERATION_TIMEDOUT, nullptr},
        {"drip-feeding server", "good", "/drip", true, CURLE_OPERATION_TIMEDOUT, nullptr},
        {"body not UTF-8", "good", "/notutf8", false, CURLE_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlHttpsClient client(ca, c.stalls ? quick() : roomy());
        const std::string base = site(c.cert) + c.behaviour;
        {
            diag::Recorder recorder;
            EXPECT_EQ(fetchLatestVersion(client, base, false), "Unable");
            EXPECT_THAT(recorder.lines(), ::testing::ElementsAre(kTrace));
        }
        const std::string url = base + "/Dongle/QTX748/latest";
        if (c.code == CURLE_OK) {
            EXPECT_NO_THROW(client.get(url));
            continue;
        }
        try {
            client.get(url);
            ADD_FAILURE() << "get() succeeded";
        } catch (const CurlError& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            // std::regex: GoogleTest's own on Windows knows no alternatives.
            if (c.error) {
                EXPECT_TRUE(std::regex_search(e.what(), std::regex(c.error))) << e.what();
            }
        } catch (const HttpsError& e) {
            EXPECT_EQ(c.code, kClientsOwnError) << e.what();
            if (c.error) {
                EXPECT_TRUE(std::regex_search(e.what(), std::regex(c.error))) << e.what();
            }
        }
    }
}

}  // namespace corvane::latest_version_cases

#pragma once
// The production HttpsClient, over libcurl.
//
// The server is verified (peer and host name) against one CA bundle file
// only; the operating system's certificate store is not consulted. Only https
// is spoken, also after a redirect. The body is capped, and the fetch is
// bounded by the time-outs below: it runs inside the bring-up of the dongle,
// which waits for it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "firmware/https_client.h"

namespace corvane {

// The file name of the CA bundle laid next to the executable.
inline constexpr const char* kCaBundleFileName = "cacert.pem";

struct HttpsLimits {
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds totalTimeout{5000};
    // The transfer is cut when it stays below lowSpeedBytesPerSecond for lowSpeedTime.
    long lowSpeedBytesPerSecond = 1;
    std::chrono::seconds lowSpeedTime{3};
    std::size_t maxBodyBytes = 4096;
    long maxRedirects = 3;
};

// A failure libcurl reported: its text, and its result code (a CURLcode), which says what
// failed in the same words on every libcurl release.
class CurlError : public HttpsError {
public:
    CurlError(const std::string& what, int code) : HttpsError(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class CurlHttpsClient : public HttpsClient {
public:
    // Loads (on Linux) and initialises libcurl once for the process; raises
    // HttpsError when that fails. get() calls it: start-up need not.
    static void globalInit();

    // The bundle the application ships: <appDir>/cacert.pem.
    static std::filesystem::path bundledCaPath(const std::filesystem::path& appDir);

    explicit CurlHttpsClient(std::filesystem::path caBundlePath, HttpsLimits limits = {});

    // Raises CurlError with curl's error text and code on any failure libcurl
    // reports, HttpsError for a final HTTP status outside 2xx and for a body
    // above maxBodyBytes.
    std::string get(const std::string& url) override;

private:
    // The bundle's path as libcurl takes file names: UTF-8 on Windows (a
    // libcurl built for the wide API), the path's own bytes elsewhere.
    std::string caBundlePath_;
    HttpsLimits limits_;
};

}  // namespace corvane

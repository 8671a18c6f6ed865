#include "firmware/curl_https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "base/path_text.h"

#if defined(CORVANE_CURL_SONAME)
#include <dlfcn.h>
#endif

namespace corvane {
namespace {

// The libcurl functions the client calls.
struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
};

#if defined(CORVANE_CURL_SONAME)
// libcurl and the two dozen libraries it brings along (TLS, Kerberos, LDAP,
// SSH, IDN...) are loaded at the first fetch, that is when a dongle is first
// detected, rather than at start-up. The library stays loaded for good.
template <typename F>
void bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) throw HttpsError(std::string("libcurl has no ") + name);
}

CurlApi loadCurl() {
    void* library = dlopen(CORVANE_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        throw HttpsError(std::string("cannot load " CORVANE_CURL_SONAME ": ") + (why != nullptr ? why : ""));
    }
    CurlApi api{};
    bind(library, "curl_global_init", api.global_init);
    bind(library, "curl_easy_init", api.easy_init);
    bind(library, "curl_easy_cleanup", api.easy_cleanup);
    bind(library, "curl_easy_setopt", api.easy_setopt);
    bind(library, "curl_easy_perform", api.easy_perform);
    bind(library, "curl_easy_getinfo", api.easy_getinfo);
    bind(library, "curl_easy_strerror", api.easy_strerror);
    return api;
}
#else
CurlApi loadCurl() {
    return CurlApi{&::curl_global_init, &::curl_easy_init,    &::curl_easy_cleanup, &::curl_easy_setopt,
                   &::curl_easy_perform, &::curl_easy_getinfo, &::curl_easy_strerror};
}
#endif

CurlApi& curlApi() {
    static CurlApi api;
    return api;
}

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (bytes > sink->limit - sink->body.size()) {
        sink->overflow = true;
        return 0;  // a short count makes curl abort the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curlApi().easy_cleanup(easy); }
};

template <typename T>
void setopt(CURL* easy, CURLoption option, T value) {
    const CURLcode rc = curlApi().easy_setopt(easy, option, value);
    if (rc != CURLE_OK) throw CurlError(std::string("curl_easy_setopt: ") + curlApi().easy_strerror(rc), rc);
}

}  // namespace

void CurlHttpsClient::globalInit() {
    // The libcurl of this platform initialises thread-safely (7.84 and later),
    // so this may run on the link thread while the GUI thread works.
    static std::once_flag once;
    std::call_once(once, [] {
        const CurlApi api = loadCurl();
        const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) throw CurlError(std::string("curl_global_init: ") + api.easy_strerror(rc), rc);
        curlApi() = api;
    });
}

std::filesystem::path CurlHttpsClient::bundledCaPath(const std::filesystem::path& appDir) {
    return appDir / kCaBundleFileName;
}

CurlHttpsClient::CurlHttpsClient(std::filesystem::path caBundlePath, HttpsLimits limits)
    : caBundlePath_(pathToUtf8(caBundlePath)), limits_(limits) {}

std::string CurlHttpsClient::get(const std::string& url) {
    globalInit();
    const CurlApi& curl = curlApi();
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
    if (!easy) throw HttpsError("curl_easy_init failed");
    CURL* h = easy.get();

    char error[CURL_ERROR_SIZE] = {};
    Sink sink;
    sink.limit = limits_.maxBodyBytes;

    setopt(h, CURLOPT_ERRORBUFFER, error);
    setopt(h, CURLOPT_URL, url.c_str());
    setopt(h, CURLOPT_HTTPGET, 1L);
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(h, CURLOPT_MAXREDIRS, limits_.maxRedirects);
    setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    setopt(h, CURLOPT_CAINFO, caBundlePath_.c_str());
    // No directory of CAs either. A TLS backend that has none (Schannel) refuses the option.
    const CURLcode noCaPath = curl.easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (noCaPath != CURLE_OK && noCaPath != CURLE_NOT_BUILT_IN) {
        throw CurlError(std::string("curl_easy_setopt: ") + curl.easy_strerror(noCaPath), noCaPath);
    }
    setopt(h, CURLOPT_FAILONERROR, 1L);
    setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.count()));
    setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.totalTimeout.count()));
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.lowSpeedTime.count()));
    setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&sink));

    const CURLcode rc = curl.easy_perform(h);
    if (sink.overflow) {
        throw HttpsError("GET " + url + ": response body larger than " + std::to_string(limits_.maxBodyBytes) +
                         " bytes");
    }
    if (rc != CURLE_OK) {
        const std::string text = error[0] != '\0' ? error : curl.easy_strerror(rc);
        throw CurlError("GET " + url + ": " + text, rc);
    }
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        // FAILONERROR covers 400 and above; a final 1xx/3xx (a redirect
        // without a target) is no body to trust either.
        throw HttpsError("GET " + url + ": HTTP status " + std::to_string(status));
    }
    return std::move(sink.body);
}

}  // namespace corvane

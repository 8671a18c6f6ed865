#pragma once
// A stand-in for the maker's site on 127.0.0.1: a throwaway PKI made with
// openssl (make_test_certs.sh) and a Python TLS server (tls_server.py) with
// one listener per certificate. The server process ends with this object.
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "tests/firmware/temp_dir.h"

namespace corvane::fakes {

class TlsTestSite {
public:
    // Raises std::runtime_error when the PKI or the server cannot be set up.
    TlsTestSite();
    ~TlsTestSite();
    TlsTestSite(const TlsTestSite&) = delete;
    TlsTestSite& operator=(const TlsTestSite&) = delete;

    // The CA the client is to trust.
    std::string caPath() const;
    std::string dir() const { return dir_.str(); }
    // "https://127.0.0.1:<port>" of the listener with this certificate:
    // "good", "wronghost", "expired" or "other".
    std::string httpsUrl(const std::string& cert) const;

private:
    TempDir dir_{"corvane-tls"};
    pid_t server_ = -1;
    std::map<std::string, int> ports_;
};

}  // namespace corvane::fakes

#pragma once
// One HTTPS GET. Production: libcurl, verifying the server against the CA
// bundle shipped next to the executable. Any failure raises HttpsError.
#include <stdexcept>
#include <string>

namespace corvane {

class HttpsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpsClient {
public:
    virtual ~HttpsClient() = default;
    // The body's bytes; raises HttpsError on any failure (connection,
    // certificate, HTTP status of 400 or more, time-out, oversized body).
    virtual std::string get(const std::string& url) = 0;
};

}  // namespace corvane

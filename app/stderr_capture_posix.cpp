/*
 * Redirects descriptor 2 itself into a temporary file, so output that bypasses stdio is caught
 * too, and puts it back through the saved duplicate.
 */
#include "app/stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace corvane {

StandardErrorCapture::StandardErrorCapture() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return;
    file_ = ::dup(::fileno(file));
    std::fclose(file);  // unlinked already: gone once file_ is closed
    // Text buffered earlier must reach the original destination before the switch.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    // A partial failure is undone completely, leaving saved_ at -1, which makes take() return
    // empty text.
    if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) ::close(saved_);
        if (file_ >= 0) ::close(file_);
        saved_ = file_ = -1;
    }
}

StandardErrorCapture::~StandardErrorCapture() { release(); }

std::string StandardErrorCapture::take() {
    std::string text;
    if (saved_ < 0) return text;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    char buffer[4096];
    ssize_t n = 0;
    // pread starts at 0 regardless of the shared file offset, which the writes have moved forward.
    for (off_t at = 0; (n = ::pread(file_, buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, n);
    ::close(file_);
    file_ = -1;
    return text;
}

void StandardErrorCapture::release() {
    const std::string text = take();
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace corvane

#pragma once
// What the process writes to standard error for a while, held back: the
// toolkit's libraries write their own reasons there while it starts.
#include <string>

namespace corvane {

class StandardErrorCapture {
public:
    StandardErrorCapture();   // standard error goes to a file of its own from here
    ~StandardErrorCapture();  // as release(), when neither has been called
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Standard error back where it was; returns what was written meanwhile.
    std::string take();
    // Standard error back where it was, and what was written meanwhile written to it.
    void release();

private:
    int saved_ = -1;  // standard error's own descriptor, while captured
    int file_ = -1;   // where it goes meanwhile
};

}  // namespace corvane

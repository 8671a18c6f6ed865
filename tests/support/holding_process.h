#pragma once
// Another program holding a port: a child process, named as a terminal
// program would be, that opens the port in its own settings (canonical mode
// at 9600 baud, reads that block for a byte), with a lock on it or plainly (as
// cat, a terminal program or pyserial's default open do), until it is let go.
#include <sys/types.h>

#include <string>

namespace corvane::test {

class HoldingProcess {
public:
    // `path` empty: a live process that opens nothing of its own (it still
    // holds what this process had open when it was made).
    HoldingProcess(const std::string& path, bool lock, const char* name = "minicom");
    ~HoldingProcess();
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

    // Whether the process holds the port as asked (waited for, 20 s at most).
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Ends the process, and with it its hold on the port.
    void letGo();

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace corvane::test

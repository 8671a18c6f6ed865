#pragma once
// Where the broadcast key comes from: standard input, or a prompt on the
// terminal that does not echo what is typed. Never the command line.
#include <optional>
#include <string>

#include "ctl/stop_signal.h"

namespace corvane::ctl {

class SecretInput {
public:
    virtual ~SecretInput() = default;
    // One line without its line end; nullopt when none can be read (end of input at once).
    virtual std::optional<std::string> readSecret(const std::string& prompt) = 0;
};

// The process's own: a terminal on standard input gets `prompt` on standard
// error and its echo turned off while the line is typed; anything else is
// read as it is, up to the first line end.
// On Windows the terminal is a console: the line is read as the characters
// typed and handed on in UTF-8.
class TerminalSecretInput : public SecretInput {
public:
#ifdef _WIN32
    using File = void*;  // a HANDLE; null: the process's standard input, or error
    explicit TerminalSecretInput(File input = nullptr, File promptTo = nullptr) : input_(input), promptTo_(promptTo) {}
#else
    using File = int;  // a file descriptor
    explicit TerminalSecretInput(File input = 0, File promptTo = 2) : input_(input), promptTo_(promptTo) {}
#endif
    std::optional<std::string> readSecret(const std::string& prompt) override;
    // From now on the user's interrupt ends a read under way (nullopt), the terminal restored.
    void interruptedBy(const StopSignal* stop) { stop_ = stop; }

private:
    const StopSignal* stop_ = nullptr;
    File input_;
    File promptTo_;
};

}  // namespace corvane::ctl

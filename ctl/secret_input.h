#pragma once
// Where the broadcast key comes from: standard input, or a prompt on the
// terminal that does not echo what is typed. Never the command line.
#include <optional>
#include <string>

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
class TerminalSecretInput : public SecretInput {
public:
    // POSIX: `input` and `promptTo` are file descriptors (standard input and error by default).
    explicit TerminalSecretInput(int input = 0, int promptTo = 2) : input_(input), promptTo_(promptTo) {}
    std::optional<std::string> readSecret(const std::string& prompt) override;

private:
    int input_;
    int promptTo_;
};

}  // namespace corvane::ctl

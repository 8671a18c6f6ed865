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
    std::optional<std::string> readSecret(const std::string& prompt) override;
};

}  // namespace corvane::ctl

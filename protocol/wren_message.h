#pragma once
// One protocol message, a command to the dongle or a line received from it.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvane {

// A byte string. Protocol lines and frames are bytes, not necessarily text.
using Bytes = std::string;

// Raised when a received line cannot be read: a header byte that is not
// ASCII, a number that is not a number in its base, or text that is not UTF-8.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WrenMessage {
public:
    // Builds the frame: "BC:" (commands only), the header, "=" and the payload
    // when a payload is given (an empty payload still writes "="), CR LF.
    // A command whose payload holds a CR or LF byte raises std::invalid_argument:
    // the dongle would take the bytes after it for a line of its own.
    WrenMessage(bool isSend, std::string header, std::optional<Bytes> payload);
    virtual ~WrenMessage() = default;

    WrenMessage(const WrenMessage&) = delete;
    WrenMessage& operator=(const WrenMessage&) = delete;

    const bool isSend;
    const std::string header;
    const Bytes bytes;
};

// Messages are immutable once built and shared between threads.
using MessagePtr = std::shared_ptr<const WrenMessage>;

// A line whose header is not routed by the parser. Header and payload are not kept.
class WrenMsgUnknown : public WrenMessage {
public:
    static constexpr const char* HEADER = "~~";
    explicit WrenMsgUnknown(bool isSend);
    static MessagePtr create_valid_msg(const Bytes& line = {});
};

}  // namespace corvane

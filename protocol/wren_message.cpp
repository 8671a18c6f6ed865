#include "protocol/wren_message.h"

namespace corvane {
namespace {

// A CR or LF inside a command's payload would end the frame early on the
// dongle's side and make the rest of the payload a line of its own.
void checkCommandPayload(bool isSend, const std::string& header, const std::optional<Bytes>& payload) {
    if (isSend && payload && payload->find_first_of("\r\n") != Bytes::npos) {
        throw std::invalid_argument("WrenMessage: the payload of a " + header + " command must not contain CR or LF");
    }
}

Bytes buildFrame(bool isSend, const std::string& header, const std::optional<Bytes>& payload) {
    checkCommandPayload(isSend, header, payload);
    Bytes frame;
    frame.reserve(8 + (payload ? payload->size() : 0));
    if (isSend) frame += "BC:";
    frame += header;
    if (payload) {
        frame += '=';
        frame += *payload;
    }
    frame += "\r\n";
    return frame;
}

}  // namespace

WrenMessage::WrenMessage(bool send, std::string hdr, std::optional<Bytes> payload)
    : isSend(send), header(std::move(hdr)), bytes(buildFrame(send, header, payload)) {}

WrenMsgUnknown::WrenMsgUnknown(bool send) : WrenMessage(send, HEADER, std::nullopt) {}

MessagePtr WrenMsgUnknown::create_valid_msg(const Bytes&) { return std::make_shared<WrenMsgUnknown>(false); }

}  // namespace corvane

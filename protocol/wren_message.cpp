#include "protocol/wren_message.h"

namespace corvane {
namespace {

Bytes buildFrame(bool isSend, const std::string& header, const std::optional<Bytes>& payload) {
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

#include "protocol/msg_ok.h"

#include "base/diag.h"

namespace corvane {

WrenMsgOk::WrenMsgOk(bool send) : WrenMessage(send, HEADER, std::nullopt) {}

// Exactly the two header bytes; anything longer is refused with a trace.
MessagePtr WrenMsgOk::create_valid_msg(const Bytes& line) {
    if (line.size() != 2) {
        diag::line("OK msg create failed");
        return nullptr;
    }
    return std::make_shared<WrenMsgOk>(false);
}

}  // namespace corvane

/*
 * Builds a send-only frame that carries the index, put through hex2, as payload.
 */
#include "protocol/msg_ct.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgCt::WrenMsgCt(std::optional<int> index) : WrenMessage(true, HEADER, encoding::hex2(index)) {}

}  // namespace corvane

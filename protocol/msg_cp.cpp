/*
 * Builds a send-only frame whose payload is the index put through hex2.
 */
#include "protocol/msg_cp.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgCp::WrenMsgCp(std::optional<int> index) : WrenMessage(true, HEADER, encoding::hex2(index)) {}

}  // namespace corvane

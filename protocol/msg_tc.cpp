#include "protocol/msg_tc.h"

#include "protocol/encoding.h"

namespace corvane {

WrenMsgTc::WrenMsgTc(std::optional<int> index) : WrenMessage(true, HEADER, encoding::hex2(index)) {}

}  // namespace corvane

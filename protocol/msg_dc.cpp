/*
 * Builds the fixed frame BC:DC with CR LF and no payload.
 */
#include "protocol/msg_dc.h"

namespace corvane {

WrenMsgDc::WrenMsgDc() : WrenMessage(true, HEADER, std::nullopt) {}

}  // namespace corvane

/*
 * Builds the fixed frame BC:IQ with CR LF and no payload.
 */
#include "protocol/msg_iq.h"

namespace corvane {

WrenMsgIq::WrenMsgIq() : WrenMessage(true, HEADER, std::nullopt) {}

}  // namespace corvane

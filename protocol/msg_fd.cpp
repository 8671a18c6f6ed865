/*
 * Builds the fixed frame BC:FD with CR LF and no payload.
 */
#include "protocol/msg_fd.h"

namespace corvane {

WrenMsgFd::WrenMsgFd() : WrenMessage(true, HEADER, std::nullopt) {}

}  // namespace corvane

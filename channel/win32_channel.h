#pragma once
// The per-user channel on Windows: a named pipe of the running Corvane,
// "\\.\pipe\Corvane-Channel-<the user's SID>", whose access is the user's own.
#include <memory>
#include <string>

#include "channel/channel_client.h"

namespace corvane {

// The name of this user's channel pipe; empty when the user's SID cannot be
// had (then there is no channel: no access list could keep it the user's own).
std::wstring channelPipeName();

// Connects to the running Corvane that serves the pipe `pipeName`, whose
// process is checked to run as this user; none when no one serves it.
std::unique_ptr<ChannelClient> connectToCorvanePipe(const std::wstring& pipeName);

}  // namespace corvane

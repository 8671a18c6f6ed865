#pragma once
// The one instance on Windows: a named mutex in the session's namespace, per
// user, held by the running instance for as long as it runs, and a
// message-only window of the running instance, named as the mutex, to which a
// later start sends its request (WM_COPYDATA) once it has found that the
// window's process runs as the same user; and the channel's named pipe
// (win32_channel.h), which corvanectl's requests come through. The installer
// finds the window by its class, "CorvaneInstanceWindow", and asks the
// instance to quit with a WM_CLOSE to it.
#include <chrono>
#include <string>

#include "channel/single_instance.h"

namespace corvane {

// The name of this user's instance in this session:
// "Local\Corvane-Instance-<the user's SID>" (the user name if no SID can be had).
std::wstring instanceName();

// claimInstance() under `name`: tries for up to `patience` to be the first
// or to have the running instance take the request, whichever comes first.
// The first serves the channel's pipe `pipeName` (none when empty).
InstanceClaim claimInstanceNamed(const std::wstring& name, const ShowRequest& request,
                                 std::chrono::milliseconds patience, const std::wstring& pipeName = {});

}  // namespace corvane

#pragma once
// The one instance on POSIX systems: the lock file "corvane.lock" (flock) and
// the socket "corvane.sock" (AF_UNIX, stream) in one directory of the user's.
//
// A later start sends "show" or "show <startup id>" and a line end; the
// running instance answers "shown" and a line end once it has taken the
// request. Only a peer of the same user is heard.
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/single_instance.h"

namespace corvane {

// Where the lock and the socket live: `runtimeDir` ($XDG_RUNTIME_DIR) when it
// is an absolute path to a directory of this user's that no one else may
// enter; else "corvane-<uid>" under `fallbackBase`, made so if missing. None
// when neither is safe (for instance the fallback exists but belongs to
// another user, is open to others, or is a symbolic link).
std::optional<std::filesystem::path> instanceDirectory(const char* runtimeDir,
                                                       const std::filesystem::path& fallbackBase = "/tmp");

// claimInstance() in `dir`: tries for up to `patience` to take the lock or to
// have the running instance take the request, whichever comes first.
InstanceClaim claimInstanceIn(const std::filesystem::path& dir, const ShowRequest& request,
                              std::chrono::milliseconds patience);

}  // namespace corvane

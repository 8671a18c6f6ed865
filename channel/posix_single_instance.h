#pragma once
// The one instance on POSIX systems: the lock file "corvane.lock" (flock) and
// the socket "corvane.sock" (AF_UNIX, stream) in one directory of the user's.
//
// A later start sends "show" or "show <startup id>" and a line end; the
// running instance answers "shown" and a line end once it has taken the
// request. A client (corvanectl) sends one JSON request line instead
// (channel_request.h) and reads the answers until it or Corvane closes. Only a peer of the same user is heard, every peer at once: one that
// connects and then says nothing holds up no other, nor the end of the
// running instance.
#include <chrono>
#include <filesystem>
#include <optional>

#include "channel/single_instance.h"

namespace corvane {

// The user's cache directory: `cacheHome` ($XDG_CACHE_HOME) when absolute,
// else ".cache" in `home` ($HOME) when that is absolute; none otherwise.
std::optional<std::filesystem::path> userCacheDirectory(const char* cacheHome, const char* home);

// Where the lock and the socket live: `runtimeDir` ($XDG_RUNTIME_DIR) when it
// is an absolute path to a directory of this user's that no one else may
// enter; else "corvane" in the user's cache directory `cacheDir`, made so if
// missing: a place in the user's own files, which no other user can have
// made first (a shared folder such as /tmp would let one). None when neither
// is safe (for instance the fallback is open to others, belongs to another
// user, or is a symbolic link).
std::optional<std::filesystem::path> instanceDirectory(const char* runtimeDir,
                                                       const std::optional<std::filesystem::path>& cacheDir);

// The instance directory of this user, as the environment tells it
// (instanceDirectory() of $XDG_RUNTIME_DIR and the user's cache directory).
std::optional<std::filesystem::path> userInstanceDirectory();

// claimInstance() in `dir`: tries for up to `patience` to take the lock or to
// have the running instance take the request, whichever comes first.
InstanceClaim claimInstanceIn(const std::filesystem::path& dir, const ShowRequest& request,
                              std::chrono::milliseconds patience);

}  // namespace corvane

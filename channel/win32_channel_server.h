#pragma once
// The running instance's end of the per-user channel on Windows: a named
// pipe, served on a thread of its own with overlapped I/O, so that every
// client is served at once and none that stalls holds up another.
#include <memory>
#include <string>

#include "channel/single_instance.h"

namespace corvane {

class Win32ChannelServer {
public:
    // Makes the pipe `pipeName` (its first instance, which no other process
    // may have made before, open to this user only); clients that connect
    // from now on wait to be served. Raises std::runtime_error when it
    // cannot be made.
    explicit Win32ChannelServer(const std::wstring& pipeName);
    // Lets every client go; no one can connect after.
    ~Win32ChannelServer();
    Win32ChannelServer(const Win32ChannelServer&) = delete;
    Win32ChannelServer& operator=(const Win32ChannelServer&) = delete;

    // Serves the pipe from now on. `requests` is called on the serving thread
    // for each request; without it every request is refused. Once only.
    void start(ChannelRequestHandler requests);

private:
    class Serving;
    std::unique_ptr<Serving> serving_;
};

}  // namespace corvane

#pragma once
// One Corvane per user. The first start holds the user's instance lock for as
// long as it runs and takes requests from later starts; a later start asks it
// to show its window, and ends without touching the dongle's port.
//
// Linux and other POSIX systems: an flock()ed file and a local socket in the
// user's runtime directory (posix_single_instance.h). The kernel lets a lock
// go when its process ends, however it ends, so a crash leaves nothing that
// blocks the next start. Windows: a named mutex, a message to the running
// instance's window, and a named pipe for the clients' requests.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "channel/channel_request.h"

namespace corvane {

// What a later start asks of the running instance: to show its window,
// restored and raised.
struct ShowRequest {
    // The desktop's start-up notification id of the later start
    // (DESKTOP_STARTUP_ID), which lets the window be raised in its stead. Printable
    // ASCII only; anything else is dropped.
    std::string startupId;
    // The Wayland compositor's activation token of the later start
    // (XDG_ACTIVATION_TOKEN), with which the window may come forward; cleaned
    // as the start-up id is.
    std::string activationToken;
};

// The way back to one client of the channel (corvanectl), for the answers
// to its request. Safe from any thread; never waits for the client.
class ChannelReply {
public:
    virtual ~ChannelReply() = default;
    // Queues `line` (a line end is added). False once the client has gone,
    // or has been let go because it did not read what it was sent.
    virtual bool send(const std::string& line) = 0;
    // Nothing more follows: the connection ends once what is queued is written.
    virtual void finish() = 0;
    // Whether the client has gone (or been let go).
    virtual bool gone() const = 0;
};

// Handles a request of a client; the answers go through `reply`.
using ChannelRequestHandler = std::function<void(const ChannelRequest&, std::shared_ptr<ChannelReply> reply)>;

// The one running instance of this user.
class RunningInstance {
public:
    virtual ~RunningInstance() = default;  // stops taking requests; lets the lock go
    // Takes requests from now on: `show` is called for each later start, and
    // `requests` (when given) for each request of a client, on a thread of
    // the instance's own (`show` too on POSIX; on Windows `show` is called on
    // the calling thread, from its message loop). Requests made earlier
    // have waited for this. Once only.
    virtual void listen(std::function<void(const ShowRequest&)> show, ChannelRequestHandler requests = {}) = 0;
    // `quit` is called when a program outside asks the instance to end, as its
    // tray's "Quit" ends it: on Windows the installer and uninstaller do, before
    // they replace or remove its files, by a WM_CLOSE to the instance's window
    // (on the calling thread of listen(), from its message loop). Elsewhere no
    // one asks, and `quit` is never called. Before or after listen().
    virtual void onQuitRequest(std::function<void()> quit) { static_cast<void>(quit); }
};

struct InstanceClaim {
    enum class Outcome {
        First,       // this process is the one instance; `instance` holds it
        HandedOver,  // another instance runs and has taken the request
        NoAnswer,    // another instance holds the lock but did not take the request in time
        Alone,       // no lock to be had (no safe place for it): this process runs without one
    };
    Outcome outcome = Outcome::Alone;
    std::unique_ptr<RunningInstance> instance;
    std::string detail;  // why, for NoAnswer and Alone
};

std::ostream& operator<<(std::ostream& out, InstanceClaim::Outcome outcome);

// Becomes the user's one instance, or hands `request` over to the one that runs.
InstanceClaim claimInstance(const ShowRequest& request);

// `text` as a start-up notification id may carry it: empty unless printable
// ASCII of at most 200 characters.
std::string cleanStartupId(const std::string& text);

}  // namespace corvane

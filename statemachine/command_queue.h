#pragma once
// The commands on their way to the dongle, one at a time: the window's and
// corvanectl's alike. A command goes out once the one before it is settled,
// by its OK or ER, by its time-out or by the loss of the link, so that each
// OK or ER settles the command it answers. After a time-out the setting is
// read back with its query before anything else goes out: a late OK or ER
// then meets that query, whose answer is data, never the next command.
//
// Plain data, guarded by the state machine's mutex; the state machine
// writes, commits and reports.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "protocol/wren_message.h"

namespace corvane {

// How a command ended, for the one who asked for it.
struct CommandResult {
    enum class End {
        Done,     // the dongle answered OK (or has the value already: nothing needed sending)
        Refused,  // the dongle answered ER, or the command could not be sent: the dongle keeps its value
        Unknown,  // no answer in time, or the dongle went before it answered
    };
    End end = End::Done;
    std::string sentence;  // for the user, unless done

    bool operator==(const CommandResult&) const = default;
};
using CommandDone = std::function<void(const CommandResult&)>;

// The value an OK commits (AM, LF, BM and BN commands).
using CommandPara = std::variant<int, std::string>;

// A command's frame as it goes out; without a message when nothing needs to
// go out (the dongle has the value asked for already).
struct CommandFrame {
    MessagePtr cmd;
    std::optional<CommandPara> para;
};

class CommandQueue {
public:
    using Clock = std::chrono::steady_clock;
    // Makes the frame when the command's turn comes, from the values the
    // dongle has confirmed by then.
    using Make = std::function<CommandFrame()>;

    struct Waiting {
        Make make;
        CommandDone done;  // may be empty (a click in the window)
        bool refresh = false;  // the device-list query
    };
    struct InFlight {
        MessagePtr cmd;
        CommandDone done;
        Clock::time_point due;
        bool readBack = false;  // the query after a command that went unanswered
    };

    // Queues `command`. A refresh of the device list while one waits already is dropped.
    void push(Waiting command);
    // The first command waiting, taken off the queue; none while one is in flight.
    std::optional<Waiting> next();
    // `sent` is in flight now.
    void start(InFlight sent) { inFlight_ = std::move(sent); }
    InFlight* inFlight() { return inFlight_ ? &*inFlight_ : nullptr; }
    // Takes the command in flight away: it is settled.
    std::optional<InFlight> settle();
    // Takes every waiting command away.
    std::deque<Waiting> drop();
    bool empty() const { return !inFlight_ && waiting_.empty(); }

    // The query whose answer tells the value that `cmd` sets: its own type's
    // query; for clearing devices the device list; for a command that sets
    // nothing the dongle reports (key, pairing, connection), the version
    // query, whose answer only tells that the dongle has answered everything
    // written before it.
    static MessagePtr readBackQuery(const WrenMessage& cmd);
    // Whether `reply` answers the read-back query `query` (the device list's
    // answer only with its terminator).
    static bool answersReadBack(const WrenMessage& query, const WrenMessage& reply);

private:
    std::deque<Waiting> waiting_;
    std::optional<InFlight> inFlight_;
};

}  // namespace corvane

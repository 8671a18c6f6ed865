/*
 * Keeps the commands in order and hands them out one at a time. The caller takes the front one
 * with next(), registers what it sent with start(), and frees the slot with settle() once the
 * command has ended. next() itself marks nothing as in flight, so start() has to come before
 * next() is called again.
 */
#include "statemachine/command_queue.h"

#include <algorithm>
#include <typeinfo>

#include "protocol/messages.h"

namespace corvane {
namespace {

template <typename T>
bool is(const WrenMessage& message) {
    return dynamic_cast<const T*>(&message) != nullptr;
}

}  // namespace

void CommandQueue::push(Waiting command) {
    // Only waiting refreshes count: one asked for while another is in flight is still queued.
    if (command.refresh && std::any_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.refresh; })) {
        return;
    }
    waiting_.push_back(std::move(command));
}

std::optional<CommandQueue::Waiting> CommandQueue::next() {
    if (inFlight_ || waiting_.empty()) return std::nullopt;
    Waiting first = std::move(waiting_.front());
    waiting_.pop_front();
    return first;
}

std::optional<CommandQueue::InFlight> CommandQueue::settle() {
    std::optional<InFlight> settled = std::move(inFlight_);
    // A moved-from optional still holds a value, so without the reset next() would keep returning
    // nothing.
    inFlight_.reset();
    return settled;
}

// The command in flight stays; settle() takes that one.
std::deque<CommandQueue::Waiting> CommandQueue::drop() {
    std::deque<Waiting> dropped;
    dropped.swap(waiting_);
    return dropped;
}

MessagePtr CommandQueue::readBackQuery(const WrenMessage& cmd) {
    if (is<WrenMsgAm>(cmd)) return std::make_shared<WrenMsgAm>(true);
    if (is<WrenMsgLf>(cmd)) return std::make_shared<WrenMsgLf>(true);
    if (is<WrenMsgBm>(cmd)) return std::make_shared<WrenMsgBm>(true);
    if (is<WrenMsgBn>(cmd)) return std::make_shared<WrenMsgBn>(true);
    if (is<WrenMsgFt>(cmd)) return std::make_shared<WrenMsgFt>(true);
    if (is<WrenMsgCp>(cmd) || is<WrenMsgFn>(cmd)) return std::make_shared<WrenMsgFn>(true);
    return std::make_shared<WrenMsgVr>(true);
}

bool CommandQueue::answersReadBack(const WrenMessage& query, const WrenMessage& reply) {
    if (typeid(query) != typeid(reply)) return false;
    // Entries carry an address and leave the query open; the terminator has none and completes it.
    if (const auto* fn = dynamic_cast<const WrenMsgFn*>(&reply)) return !fn->btAddress;
    return true;
}

}  // namespace corvane

// The setting commands: the setters, the queue that carries their commands to
// the dongle one at a time, and the OK and ER that settle them.
#include <cstdio>
#include <stdexcept>

#include "base/diag.h"
#include "protocol/messages.h"
#include "statemachine/wren_state_machine.h"

namespace corvane {
namespace {

template <typename T>
const T* as(const MessagePtr& message) {
    return dynamic_cast<const T*>(message.get());
}

// These texts reach whoever gave a `done`, inside its CommandResult.
const char* const NO_DONGLE = "no Brisco dongle is plugged in; plug it in and retry";
const char* const REFUSED = "the dongle refused the command (ER); it keeps its previous value";
// Goes with End::Unknown and not with Refused: the dongle may have carried the command out, and
// only its answer is missing.
const char* const NO_ANSWER = "the dongle did not answer in time; it keeps the value it reports";

}  // namespace

// ---- confirmations ----

void WrenStateMachine::handleOk() {
    // The late OK of a command given up: its setting's read-back answers for it.
    if (CommandQueue::InFlight* sent = commands_.inFlight(); sent && sent->readBack) return;
    // An OK confirms what was sent, so the new value comes from what was recorded with the
    // command. This is empty when nothing is recorded or when it is a name, and the stored value
    // then stays as it was.
    const auto pendingInt = [this]() -> std::optional<int> {
        if (pendingCmdPara_) {
            if (auto v = std::get_if<int>(&*pendingCmdPara_)) return *v;
        }
        return std::nullopt;
    };
    bool keepCmd = false;
    if (as<WrenMsgAm>(lastCmd_)) {
        if (auto v = pendingInt()) audioMode_ = *v;
    } else if (as<WrenMsgLf>(lastCmd_)) {
        if (auto v = pendingInt()) preferLea_ = *v;
    } else if (as<WrenMsgBm>(lastCmd_)) {
        if (auto v = pendingInt()) broadcastMode_ = *v;
    } else if (as<WrenMsgBn>(lastCmd_)) {
        if (pendingCmdPara_) {
            if (auto v = std::get_if<std::string>(&*pendingCmdPara_)) broadcastName_ = *v;
        }
    } else if (as<WrenMsgCp>(lastCmd_)) {
        // Clearing one device or all of them: the dongle renumbers its list, so the
        // whole cached list is stale until the next refresh.
        pairedDevices_.clear();
        // The window is shown an empty list until a refresh fills it again.
        postDeviceList();
        keepCmd = true;
    } else if (auto ft = as<WrenMsgFt>(lastCmd_)) {
        // The feature byte is read from the command itself, since setFeatureBit() records no value
        // beside it.
        if (ft->feature) feature_ = *ft->feature;
    }
    // Must come before lastCmd_ is reset, because the header is taken from it.
    postAnswer(true);
    if (!keepCmd) lastCmd_.reset();
    pendingCmdPara_.reset();
    // Comes last: settled() may send the next command, which sets lastCmd_ and pendingCmdPara_
    // anew, and resetting them afterwards would erase its record. An OK while the device list is
    // being read settles nothing.
    if (answersInFlight()) settled({});
}

void WrenStateMachine::handleEr() {
    if (CommandQueue::InFlight* sent = commands_.inFlight(); sent && sent->readBack) return;
    // Only an OK stores a new value, so the stored one is still the old one. With audio mode 1
    // stored and 2 refused, the window is told 1 again.
    if (lastCmd_) revert(*lastCmd_);
    postAnswer(false);
    lastCmd_.reset();
    pendingCmdPara_.reset();
    if (answersInFlight()) settled({CommandResult::End::Refused, REFUSED});
}

// Only the type of `cmd` counts, never the value it carries: what is posted is the stored value,
// if there is one. Types without a stored value, such as CP or TC, post nothing.
void WrenStateMachine::revert(const WrenMessage& cmd) {
    if (dynamic_cast<const WrenMsgAm*>(&cmd)) {
        if (auto v = audioMode_) post([m = *v](WrenStateMachineDelegate& d) { d.audioModeInd(m); });
    } else if (dynamic_cast<const WrenMsgLf*>(&cmd)) {
        if (auto v = preferLea_) post([m = *v](WrenStateMachineDelegate& d) { d.preferLeaInd(m); });
    } else if (dynamic_cast<const WrenMsgBm*>(&cmd)) {
        if (auto v = broadcastMode_) post([m = *v](WrenStateMachineDelegate& d) { d.broadcastModeInd(m); });
    } else if (dynamic_cast<const WrenMsgBn*>(&cmd)) {
        if (auto v = broadcastName_) post([n = *v](WrenStateMachineDelegate& d) { d.broadcastNameInd(n); });
    } else if (dynamic_cast<const WrenMsgFt*>(&cmd)) {
        if (feature_) featureFanOut(*feature_, false);
    }
}

// ---- setters ----

void WrenStateMachine::answerNextCommandTo(CommandDone done) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces a `done` that no setter has taken yet; that one is then never called.
    nextDone_ = std::move(done);
    // A setter on another thread must not take this `done`, so takeDone() compares the thread.
    nextDoneThread_ = std::this_thread::get_id();
    nextDoneTaken_ = false;
}

bool WrenStateMachine::nextCommandTaken() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool taken = nextDoneTaken_;
    // A `done` that no setter took is dropped here, or a later, unrelated command would report to
    // it. The flag is cleared too, so asking twice gives false the second time.
    nextDone_.reset();
    nextDoneTaken_ = false;
    return taken;
}

// Expects mutex_ held. When `why` is set, `make` is never called and may be empty; `cmd` may be
// null when there is no value to show again.
void WrenStateMachine::ask(std::optional<std::string> why, MessagePtr cmd, CommandQueue::Make make) {
    if (why) {
        // Nothing goes out: the window shows the dongle's value again, and the one who asked hears why.
        if (cmd) revert(*cmd);
        tell(takeDone(), {CommandResult::End::Refused, *why});
        return;
    }
    queue({std::move(make), takeDone(), false});
}

void WrenStateMachine::setAudioMode(int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto cmd = std::make_shared<WrenMsgAm>(true, mode);
    // The value does not depend on others, so the command can be built now. The second part of the
    // frame is what handleOk() stores once the dongle agrees.
    ask(notConnected(), cmd, [cmd, mode] { return CommandFrame{cmd, mode}; });
}

void WrenStateMachine::setPreferLea(bool enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int mode = enable ? 1 : 0;
    auto cmd = std::make_shared<WrenMsgLf>(true, mode);
    ask(notConnected(), cmd, [cmd, mode] { return CommandFrame{cmd, mode}; });
}

void WrenStateMachine::setBroadcastBit(int bit, bool enable, const char* trace) {
    std::lock_guard<std::mutex> lock(mutex_);
    // BM carries all the broadcast bits at once, so one of them cannot be changed while the others
    // are unknown.
    if (!broadcastMode_) {
        return ask("the dongle has not told its broadcast mode yet; retry in a moment", nullptr, {});
    }
    if (((*broadcastMode_ & bit) != 0) == enable) {
        // The dongle has this value: nothing is written, recorded or printed.
        return tell(takeDone(), {});
    }
    // A broadcast switch acts in any state: during a bring-up its command waits for the connected state.
    std::optional<std::string> why;
    if (state_ != CONNECTED && !inf_.port_opened()) why = NO_DONGLE;
    // This one is never sent; it only tells revert() which value to show again.
    auto now = std::make_shared<WrenMsgBm>(true, *broadcastMode_);
    // Made when its turn comes, from the mode the dongle has confirmed by then.
    ask(why, now, [this, bit, enable, trace]() -> CommandFrame {
        // Runs from pump() with the mutex held. Say the mode is 1 and bits 2 and 4 are both asked
        // for: the first command sends 3, and after its OK the second sends 7. Built at the time
        // of asking, the second would have sent 5 and switched bit 2 off again.
        const int stored = broadcastMode_.value_or(0);
        const bool current = (stored & bit) != 0;
        // An earlier command may have brought the bit to this value meanwhile. The empty frame
        // makes pump() report success without writing.
        if (current == enable) return {};
        const int mode = (stored & (7 & ~bit)) + (enable ? bit : 0);
        // setBroadcastEncrypt() passes a null `trace`, so bit 1 must not reach the other branch.
        if (bit == 1) {
            char text[64];
            std::snprintf(text, sizeof text, "setBroadcastEncrypt old: %d, new %d", current ? 1 : 0, enable ? 1 : 0);
            diag::line(text);
        } else {
            diag::line(trace);
        }
        return {std::make_shared<WrenMsgBm>(true, mode), mode};
    });
}

// The three switches share one mode: 1 is encryption, 2 public broadcast, 4 high quality. A mode
// of 6 is public and high quality without encryption.
void WrenStateMachine::setPublicBroadcast(bool enable) { setBroadcastBit(2, enable, "setPublicBroadcast"); }

void WrenStateMachine::setBroadcastHighQuality(bool enable) {
    setBroadcastBit(4, enable, "setBroadcastHighQuality");
}

void WrenStateMachine::setBroadcastEncrypt(bool enable) { setBroadcastBit(1, enable, nullptr); }

void WrenStateMachine::setBroadcastName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto cmd = std::make_shared<WrenMsgBn>(true, name);
    ask(notConnected(), cmd, [cmd, name] { return CommandFrame{cmd, name}; });
}

void WrenStateMachine::setBroadcastKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto cmd = std::make_shared<WrenMsgBe>(true, key);
    // No value is recorded for the key, so an OK stores nothing and an ER has nothing to show
    // again.
    ask(notConnected(), cmd, [cmd] { return CommandFrame{cmd, std::nullopt}; });
}

void WrenStateMachine::setNewPairing() {
    std::lock_guard<std::mutex> lock(mutex_);
    MessagePtr cmd;
    // Decided when the pairing is asked for, from the version text the bring-up read.
    if (a2dpSink_) {
        cmd = std::make_shared<WrenMsgMd>(true, 1);
    } else {
        cmd = std::make_shared<WrenMsgIq>();
    }
    ask(notConnected(), cmd, [cmd] { return CommandFrame{cmd, std::nullopt}; });
}

void WrenStateMachine::clearAllPairedDevices() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto cmd = std::make_shared<WrenMsgCp>();
    ask(notConnected(), cmd, [cmd] { return CommandFrame{cmd, std::nullopt}; });
}

void WrenStateMachine::clearIndexedDevice(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A confirmed CP makes the dongle renumber its devices, so an index from the older list must
    // not be used again before a refresh.
    auto cmd = std::make_shared<WrenMsgCp>(index);
    ask(notConnected(), cmd, [cmd] { return CommandFrame{cmd, std::nullopt}; });
}

void WrenStateMachine::getRecentlyUsedDevices() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto why = notConnected()) return ask(why, nullptr, {});
    queue({refreshFrame(), takeDone(), true});
}

void WrenStateMachine::getRecentlyUsedDevicesLocked() {
    // Called from the link thread with no setter behind it, so it takes no `done` and stays silent
    // when it cannot send.
    if (state_ != CONNECTED) return;
    queue({refreshFrame(), {}, true});
}

CommandQueue::Make WrenStateMachine::refreshFrame() {
    // Clearing happens when pump() makes the frame, so the old list stays readable while the query
    // waits its turn.
    return [this] {
        // The list is gathered anew from the query's first entry.
        pairedDevices_.clear();
        return CommandFrame{std::make_shared<WrenMsgFn>(true), std::nullopt};
    };
}

void WrenStateMachine::toggleConnection(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto cmd = std::make_shared<WrenMsgTc>(index);
    ask(notConnected(), cmd, [cmd] { return CommandFrame{cmd, std::nullopt}; });
}

void WrenStateMachine::setFeatureBit(int bit, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::string> why = notConnected();
    // FT carries all the switches, so sending it without knowing the others would turn them off. A
    // missing connection is the reason given first.
    if (!why && !feature_) why = "the dongle has not told its feature switches yet; retry in a moment";
    auto now = std::make_shared<WrenMsgFt>(true, feature_.value_or(0));
    // Made when its turn comes, from the feature byte the dongle has confirmed by then.
    ask(why, now, [this, bit, on] {
        // With 3 stored, switching bit 4 on gives (3 & 3) + 4 = 7, and switching bit 1 off gives
        // (3 & 6) + 0 = 2. Unlike the broadcast bits, the command is sent even when the bit
        // already has this value.
        const int f = (feature_.value_or(0) & (7 & ~bit)) + (on ? bit : 0);
        return CommandFrame{std::make_shared<WrenMsgFt>(true, f), std::nullopt};
    });
}

// Any value other than 0 counts as on, here and in the two setters below.
void WrenStateMachine::enableLed(int onOff) { setFeatureBit(1, onOff != 0); }

void WrenStateMachine::enableAptxLossless(int onOff) { setFeatureBit(2, onOff != 0); }

void WrenStateMachine::enableGattClient(int onOff) { setFeatureBit(4, onOff != 0); }

// ---- the queue, mutex held ----

std::optional<std::string> WrenStateMachine::notConnected() const {
    if (state_ == CONNECTED) return std::nullopt;
    if (!inf_.port_opened()) return std::string(NO_DONGLE);
    return std::string("the dongle is still starting up (Initializing); retry in a moment");
}

CommandDone WrenStateMachine::takeDone() {
    // A `done` left by another thread stays where it is for a setter on that thread.
    if (!nextDone_ || nextDoneThread_ != std::this_thread::get_id()) return {};
    CommandDone done = std::move(*nextDone_);
    nextDone_.reset();
    nextDoneTaken_ = true;
    return done;
}

void WrenStateMachine::tell(const CommandDone& done, CommandResult result) {
    // Read-backs and refreshes begun by an indication carry an empty `done`, and calling an empty
    // one must be avoided.
    if (!done) return;
    post([done, result = std::move(result)](WrenStateMachineDelegate&) { done(result); });
}

void WrenStateMachine::queue(CommandQueue::Waiting command) {
    commands_.push(std::move(command));
    // Sends at once when nothing is in flight; otherwise settled() sends it later.
    pump();
}

bool WrenStateMachine::answersInFlight() {
    const CommandQueue::InFlight* sent = commands_.inFlight();
    // The device list's query is answered by its terminator, a read-back by its data.
    return sent != nullptr && !sent->readBack && !as<WrenMsgFn>(sent->cmd);
}

void WrenStateMachine::pump() {
    // Goes round again only when a command needed no writing or could not be written. One written
    // command ends the loop, so a second is never in flight.
    while (state_ == CONNECTED) {
        std::optional<CommandQueue::Waiting> next = commands_.next();
        if (!next) return;
        CommandFrame frame = next->make();
        if (!frame.cmd) {
            tell(next->done, {});  // the dongle has the value already
            continue;
        }
        lastCmd_ = frame.cmd;
        if (frame.para) pendingCmdPara_ = frame.para;
        const SendOutcome outcome = inf_.sendMsg(*frame.cmd);
        if (outcome == SendOutcome::Written) {
            // The time runs from the writing, so waiting in the queue costs a command nothing.
            const auto due = inf_.now() + commandTimeout_;
            commands_.start({frame.cmd, std::move(next->done), due, false});
            inf_.setDeadline(due);
            return;
        }
        // A command the dongle never took is undone in the window as a refused one is.
        revert(*frame.cmd);
        postAnswer(false);
        lastCmd_.reset();
        pendingCmdPara_.reset();
        // The loop then tries the next one, so while writing keeps failing each waiting command is
        // refused in turn and none is left without an outcome.
        tell(next->done, {CommandResult::End::Refused, outcome == SendOutcome::NotSent
                                                           ? std::string(NO_DONGLE)
                                                           : std::string("the dongle did not take the command; plug it in again and retry")});
    }
}

void WrenStateMachine::settled(CommandResult result) {
    // The slot and the deadline are cleared before pump(), which fills both again for the next
    // command.
    std::optional<CommandQueue::InFlight> sent = commands_.settle();
    inf_.setDeadline(std::nullopt);
    if (sent) tell(sent->done, std::move(result));
    pump();
}

void WrenStateMachine::deadlinePassed() {
    std::lock_guard<std::mutex> lock(mutex_);
    CommandQueue::InFlight* sent = commands_.inFlight();
    // dropCommands() leaves the deadline set, so it can pass when nothing is in flight.
    if (sent == nullptr) return;
    // The deadline may have been meant for an earlier command; the present one gets its full time.
    if (inf_.now() < sent->due) {
        inf_.setDeadline(sent->due);
        return;
    }
    if (sent->readBack) {
        // The dongle answers nothing at all: the link starts again, and the bring-up reads every value.
        throw std::runtime_error("WrenStateMachine: no answer to the read-back BC:" + sent->cmd->header);
    }
    // Moved out of the queue because `sent` points into the slot that settle() empties; `sent`
    // must not be used after this.
    CommandQueue::InFlight late = *commands_.settle();
    diag::line("WrenStateMachine: no answer to BC:" + late.cmd->header + " in time; reading it back");
    revert(*late.cmd);
    lastCmd_.reset();
    pendingCmdPara_.reset();
    tell(late.done, {CommandResult::End::Unknown, NO_ANSWER});
    // Nothing else goes out until the read-back's answer: an OK or ER before it is the late one's.
    MessagePtr query = CommandQueue::readBackQuery(*late.cmd);
    // Entries are appended as they come, so the list must be empty before it is read again.
    if (as<WrenMsgFn>(query)) pairedDevices_.clear();
    lastCmd_ = query;
    if (inf_.sendMsg(*query) == SendOutcome::Written) {
        const auto due = inf_.now() + commandTimeout_;
        // Marked as a read-back and without a `done`, which has been told already. Say audio mode
        // 2 went unanswered: its late OK is ignored while this is in flight, and the AM reply then
        // brings 2 into audioMode_ and into the window.
        commands_.start({query, {}, due, true});
        inf_.setDeadline(due);
        return;
    }
    // The query was not written, so no answer will come; the commands that wait get their turn.
    lastCmd_.reset();
    pump();
}

bool WrenStateMachine::takeReadBack(const MessagePtr& message) {
    CommandQueue::InFlight* sent = commands_.inFlight();
    if (sent == nullptr || !sent->readBack || !CommandQueue::answersReadBack(*sent->cmd, *message)) return false;
    // The dongle's value, whatever became of the command that went unanswered; the window is shown it.
    if (auto am = as<WrenMsgAm>(message)) {
        audioMode_ = am->mode;
    } else if (auto lf = as<WrenMsgLf>(message)) {
        preferLea_ = lf->mode;
    } else if (auto bm = as<WrenMsgBm>(message)) {
        broadcastMode_ = bm->mode;
    } else if (auto bn = as<WrenMsgBn>(message)) {
        broadcastName_ = bn->name;
    } else if (auto ft = as<WrenMsgFt>(message)) {
        feature_ = ft->feature;
    }
    // revert() has nothing for FN, so the list is posted by itself.
    if (as<WrenMsgFn>(message)) {
        postDeviceList();
    } else {
        // The stored value was replaced just above, so this posts what the dongle has now
        // reported.
        revert(*message);
    }
    lastCmd_.reset();
    settled({});
    return true;
}

void WrenStateMachine::dropCommands() {
    // It was written, so the dongle may have acted on it: the outcome is unknown. A read-back is
    // skipped because its command was reported when its time ran out.
    if (std::optional<CommandQueue::InFlight> sent = commands_.settle(); sent && !sent->readBack) {
        tell(sent->done, {CommandResult::End::Unknown, "the dongle went away before it answered; plug it in and retry"});
    }
    // These were never written, so they surely had no effect and count as refused.
    for (const CommandQueue::Waiting& waiting : commands_.drop()) {
        tell(waiting.done, {CommandResult::End::Refused, "the dongle went away before the command was sent; plug it in and retry"});
    }
}

}  // namespace corvane

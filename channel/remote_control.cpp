/*
 * Turns what the state machine reports into answer lines for the channel's clients. Reports are
 * gathered in the collector, whose onChange leads to changed(): it refreshes the snapshot, then
 * sends one line to the watchers. Settings confirmed without a report reach changed() through
 * readConfirmed(). The collector and the watchers have no lock and belong to the GUI thread, so
 * requests and detections from other threads are posted there; the snapshot, the log followers and
 * the last detection each have their own mutex.
 */
#include "channel/remote_control.h"

#include <algorithm>
#include <tuple>

namespace corvane {
namespace {

const char* const NO_DONGLE = "no Brisco dongle is plugged in; plug it in and retry";

// An answer as ChannelReply::send() takes it: its line without the line end.
std::string answerText(const ChannelAnswer& answer) {
    std::string line = channelAnswerLine(answer);
    // send() adds a line end itself, so leaving this one in would put an empty line after each
    // answer.
    line.pop_back();
    return line;
}

void dropGone(std::vector<std::shared_ptr<ChannelReply>>& replies) {
    replies.erase(std::remove_if(replies.begin(), replies.end(), [](const auto& r) { return r->gone(); }),
                  replies.end());
}

int exitCodeOf(const CommandResult& result) {
    switch (result.end) {
        case CommandResult::End::Done: return CHANNEL_DONE;
        case CommandResult::End::Refused: return CHANNEL_REFUSED;
        // Leaves the switch, so an unknown outcome and a value outside the enum both give
        // CHANNEL_NO_ANSWER.
        case CommandResult::End::Unknown: break;
    }
    return CHANNEL_NO_ANSWER;
}

}  // namespace

RemoteControl::RemoteControl(WrenStateMachineDelegate& window, PostFacility& poster, CommandCarrier& carrier)
    : window_(window),
      poster_(poster),
      carrier_(carrier),
      collector_([](bool, std::optional<std::string>, std::optional<std::string>) {}) {
    collector_.onChange = [this](const std::string& field) { changed(field); };
}

void RemoteControl::finish(ChannelReply& reply, int exitCode, const std::string& error) {
    ChannelAnswer answer;
    answer.exitCode = exitCode;
    answer.error = error;
    reply.send(answerText(answer));
    reply.finish();
}

void RemoteControl::handle(const ChannelRequest& request, std::shared_ptr<ChannelReply> reply) {
    if (request.op == ChannelRequest::Op::Status) {
        ChannelAnswer answer;
        {
            // Held for the copy alone: the answer is built and queued without keeping the GUI
            // thread from its next update.
            std::lock_guard<std::mutex> lock(snapshotMutex_);
            answer.status = snapshot_;
        }
        reply->send(answerText(answer));
        reply->finish();
        return;
    }
    if (request.op == ChannelRequest::Op::Log) {
        // Followed from any thread: the lines are not the GUI thread's.
        std::lock_guard<std::mutex> lock(logMutex_);
        // A follower gets no first answer. Those gone are cleared here too, since logLine() may
        // not run for a long while.
        dropGone(logFollowers_);
        logFollowers_.push_back(std::move(reply));
        return;
    }
    // The task copies the request, because the caller's own may be destroyed before the GUI thread
    // gets to it.
    poster_.post([this, request, reply = std::move(reply)] { handleOnGui(request, reply); });
}

void RemoteControl::handleOnGui(const ChannelRequest& request, const std::shared_ptr<ChannelReply>& reply) {
    switch (request.op) {
        case ChannelRequest::Op::Status: return;  // answered in handle()
        case ChannelRequest::Op::Watch: {
            ChannelAnswer answer;
            // The first answer carries the whole status under the field "present", though nothing
            // has changed. It and the registration below run in one GUI thread task, as changed()
            // does on that thread, so no change falls between them.
            answer.status = collector_.status();
            answer.field = "present";
            reply->send(answerText(answer));
            dropGone(watchers_);
            watchers_.push_back(reply);
            return;
        }
        case ChannelRequest::Op::Command: {
            if (!collector_.status().present) return finish(*reply, CHANNEL_REFUSED, NO_DONGLE);
            // The state machine tells this command's own outcome, whatever else is sent meanwhile.
            std::optional<std::string> why = carrier_.carry(request.command, [reply](const CommandResult& result) {
                // The captured pointer keeps the reply alive until the outcome comes, long after
                // this method has returned.
                finish(*reply, exitCodeOf(result), result.sentence);
            });
            // A reason means that the callback above is never called, so the client gets one final
            // answer either way.
            if (why) finish(*reply, CHANNEL_REFUSED, *why);
            return;
        }
        case ChannelRequest::Op::Log: return;  // taken in handle()
    }
}

void RemoteControl::setLatestFirmware(const std::string& version) {
    // Does not go through changed(): watchers get the new version only with their next answer,
    // status requests at once.
    collector_.status().latestFirmware = version;
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = collector_.status();
}

void RemoteControl::changed(const std::string& field) {
    {
        // Done before the watchers are looked at, so that status requests see the change even when
        // no one watches.
        std::lock_guard<std::mutex> lock(snapshotMutex_);
        snapshot_ = collector_.status();
    }
    dropGone(watchers_);
    if (watchers_.empty()) return;
    ChannelAnswer answer;
    answer.status = collector_.status();
    answer.field = field;
    const std::string line = answerText(answer);
    for (const auto& watcher : watchers_) watcher->send(line);
}

void RemoteControl::logLine(std::string_view text) {
    // Held while sending, which only queues. The mutex is not recursive: a log line written from
    // in here that came back to this method would lock up the thread.
    std::lock_guard<std::mutex> lock(logMutex_);
    if (logFollowers_.empty()) return;
    ChannelAnswer answer;
    answer.log = std::string(text);
    const std::string line = answerText(answer);
    for (const auto& follower : logFollowers_) follower->send(line);
    // After the sends, so that a follower whose queue has just overflowed is dropped now and not
    // at the next line.
    dropGone(logFollowers_);
}

void RemoteControl::deviceDetected(bool flag, std::optional<std::string> port, std::optional<std::string> version) {
    window_.deviceDetected(flag, port, version);
    {
        std::lock_guard<std::mutex> lock(detectedMutex_);
        auto now = std::make_tuple(flag, port, version);
        // The window has had the report already; only the collector is spared the repeat. Nothing
        // is stored at first, so the first detection is posted even when it says that no dongle is
        // there.
        if (lastDetected_ == now) return;
        lastDetected_ = now;
    }
    poster_.post([this, flag, port = std::move(port), version = std::move(version)] {
        collector_.applyDetected(flag, port, version);
    });
}

void RemoteControl::audioModeInd(int mode) {
    window_.audioModeInd(mode);
    // Not posted, unlike a detection: these indications touch the collector directly and so must
    // arrive on the GUI thread.
    collector_.audioModeInd(mode);
}
void RemoteControl::sourceStateInd(int state) {
    window_.sourceStateInd(state);
    collector_.sourceStateInd(state);
}
void RemoteControl::leAudioStateInd(int state) {
    window_.leAudioStateInd(state);
    collector_.leAudioStateInd(state);
}
void RemoteControl::broadcastModeInd(int state) {
    window_.broadcastModeInd(state);
    collector_.broadcastModeInd(state);
}
void RemoteControl::preferLeaInd(int state) {
    window_.preferLeaInd(state);
    collector_.preferLeaInd(state);
}
void RemoteControl::broadcastNameInd(const std::string& name) {
    window_.broadcastNameInd(name);
    collector_.broadcastNameInd(name);
}
void RemoteControl::pairedDevicesUpdateInd(const std::vector<std::string>& pairedDevices) {
    // Goes to the window alone; the collector does not take this list.
    window_.pairedDevicesUpdateInd(pairedDevices);
}
void RemoteControl::audioCodecInUseInd(int codec, int rssi, int rate) {
    window_.audioCodecInUseInd(codec, rssi, rate);
    collector_.audioCodecInUseInd(codec, rssi, rate);
}
void RemoteControl::ledEnabledInd(int enabled) {
    window_.ledEnabledInd(enabled);
    collector_.ledEnabledInd(enabled);
}
void RemoteControl::aptxLosslessEnabledInd(int enabled) {
    window_.aptxLosslessEnabledInd(enabled);
    collector_.aptxLosslessEnabledInd(enabled);
}
void RemoteControl::gattClientEnabledInd(int enabled) {
    window_.gattClientEnabledInd(enabled);
    collector_.gattClientEnabledInd(enabled);
}
void RemoteControl::openFailureInd(const std::optional<OpenFailure>& failure) {
    window_.openFailureInd(failure);
    collector_.openFailureInd(failure);
}
void RemoteControl::recentDevicesInd(const std::vector<RecentDevice>& devices) {
    window_.recentDevicesInd(devices);
    collector_.recentDevicesInd(devices);
}
void RemoteControl::commandAnsweredInd(const std::string& header, bool ok) {
    window_.commandAnsweredInd(header, ok);
    if (ok) readConfirmed();
    collector_.commandAnsweredInd(header, ok);
}

// Compares the state machine's confirmed settings with the gathered status and tells watchers of
// each that differs. The fields are written past the collector's own methods, hence the explicit
// calls of changed().
void RemoteControl::readConfirmed() {
    if (stateMachine_ == nullptr) return;
    DongleStatus& s = collector_.status();
    const auto update = [this](auto& field, const auto& value, const char* name) {
        // An empty value leaves the field as it was, and an equal one wakes no watcher.
        if (!value || field == value) return;
        field = value;
        changed(name);
    };
    update(s.audioMode, stateMachine_->audioMode(), "audio-mode");
    update(s.preferLea, stateMachine_->preferLea(), "prefer-le-audio");
    update(s.broadcastMode, stateMachine_->broadcastMode(), "broadcast");
    update(s.broadcastName, stateMachine_->broadcastName(), "broadcast-name");
    if (const std::optional<int> feature = stateMachine_->feature(); feature && s.feature != feature) {
        // With no earlier value, the complement makes every bit differ, so all three names are
        // told. Otherwise only flipped bits count: from 1 to 5 the difference is 4, and only
        // "gatt-client" is told.
        const int before = s.feature.value_or(~*feature);
        // Stored before the loop, since changed() sends and copies the status as it stands.
        s.feature = feature;
        for (const auto& [bit, name] : {std::pair{1, "led"}, {2, "aptx-lossless"}, {4, "gatt-client"}}) {
            if (((before ^ *feature) & bit) != 0) changed(name);
        }
    }
}

}  // namespace corvane

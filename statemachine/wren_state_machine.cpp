/*
 * Takes the messages from the link, keeps the dongle's values under mutex_, and posts each change
 * to the observer. In INIT an accepted reply sends the next query, in the order VR, AM, ST, LA,
 * LF, BM, BN, FN, FT, AC; the AC reply sets CONNECTED and lets the queued commands out through
 * pump(). From then on a message is a read-back answer, an indication, or the OK or ER to a
 * command. deviceDetected alone is called directly, on the caller's thread and with the mutex
 * released. When the interface goes down the state returns to INIT, and the next enabled
 * interfaceState() starts the chain again.
 */
#include "statemachine/wren_state_machine.h"

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "base/diag.h"
#include "base/thread_name.h"
#include "protocol/messages.h"

namespace corvane {
namespace {

// Gives null for an empty pointer as well as for another type, so lastCmd_ can be tested without
// checking first that it is set.
template <typename T>
const T* as(const MessagePtr& message) {
    return dynamic_cast<const T*>(message.get());
}

// The null checks come first because typeid on a dereferenced null pointer throws. With no query
// outstanding the answer is false, so a stray reply moves nothing on.
bool sameType(const MessagePtr& a, const MessagePtr& b) { return a && b && typeid(*a) == typeid(*b); }


}  // namespace

WrenStateMachine::WrenStateMachine(WrenStateMachineDelegate& delegate, PostFacility& poster, SerialFacility& facility,
                                   LinkTimings timings, Platform platform, LinkWaits& waits)
    : delegate_(delegate),
      poster_(poster),
      commandTimeout_(timings.answerTimeout),
      inf_(*this, facility, timings, platform, waits) {}

// The thread holds a bare pointer to this machine, so the machine must live as long as the
// process. A second call would start a second loop over the same inf_.
void WrenStateMachine::start() {
    // The link thread never ends; the process does not wait for it when it quits.
    std::thread([this] {
        nameThisThread(LINK_THREAD_NAME);
        run();
    }).detach();
}

void WrenStateMachine::run() { inf_.run(); }

// Commands are dropped first so that whoever waits for one hears its end. The modes, the broadcast
// name and the device list keep their last values until a bring-up replaces them; nothing is sent
// from here.
void WrenStateMachine::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropCommands();
    state_ = INIT;
    lastCmd_.reset();
    pendingCmdPara_.reset();
    feature_.reset();
    a2dpSink_ = false;
}

void WrenStateMachine::interfaceState(bool enabled, std::optional<std::string> /*port*/) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (enabled) {
        // Being told twice that the interface is up does not restart the chain of a connected
        // dongle.
        if (state_ == INIT) send(std::make_shared<WrenMsgVr>(true));
        return;
    }
    diag::line("WrenStateMachine reset bypass");
    dropCommands();
    lastCmd_.reset();
    pendingCmdPara_.reset();
    state_ = INIT;
    // The observer may call the reads of this class, and each takes mutex_, which is not
    // recursive: calling it with the lock held could deadlock.
    lock.unlock();
    delegate_.deviceDetected(false, std::nullopt, std::nullopt);
}

void WrenStateMachine::openFailure(std::optional<OpenFailure> failure) {
    post([failure = std::move(failure)](WrenStateMachineDelegate& d) { d.openFailureInd(failure); });
}

void WrenStateMachine::handleMessage(const MessagePtr& message) {
    std::unique_lock<std::mutex> lock(mutex_);
    diag::line("WrenStateMachine: handleMessage " + message->header);
    // The state is looked at once per message, so the AC that ends the bring-up is not handled a
    // second time as an indication.
    if (state_ == INIT) {
        handleInit(message, lock);
    } else {
        handleConnected(message);
    }
}

// ---- bring-up ----

void WrenStateMachine::handleInit(const MessagePtr& message, std::unique_lock<std::mutex>& lock) {
    // An ER refuses the query the chain waits for, which would wait for ever:
    // the link starts again, as after a line it cannot read. (Commands wait
    // for the end of the bring-up, so no ER can be theirs.)
    const bool er = as<WrenMsgEr>(message) != nullptr;
    // With no query outstanding an ER is dropped by the type check below.
    if (er && lastCmd_) throw std::runtime_error("WrenStateMachine: ER to the bring-up query BC:" + lastCmd_->header);
    // Only the reply to the query last sent counts; OK and indications wait.
    if (!sameType(message, lastCmd_)) return;
    // Ends the wait that send() began for this query. It must come before the next send(), which
    // begins a wait of its own.
    inf_.answered();

    if (auto vr = as<WrenMsgVr>(message)) {
        // Here and in the branches below value() throws when the reply carries no value, so the
        // chain never goes on with a made-up one.
        const std::string version = vr->verStr.value();
        // True only when the text begins with "AS": "AS1" passes, "1AS" does not. setNewPairing()
        // picks its command by this flag.
        a2dpSink_ = version.rfind("AS", 0) == 0;
        const auto port = inf_.port_name();
        // The observer's detection work runs without the lock, so that setters stay
        // responsive meanwhile; the next query goes out only once it has returned.
        lock.unlock();
        delegate_.deviceDetected(true, port, version);
        lock.lock();
        send(std::make_shared<WrenMsgAm>(true));
    } else if (auto am = as<WrenMsgAm>(message)) {
        const int mode = am->mode.value();
        audioMode_ = mode;
        // The posted call carries its own copy of the value, since it runs later and without the
        // mutex.
        postLatest(AUDIO_MODE, [mode](WrenStateMachineDelegate& d) { d.audioModeInd(mode); });
        send(std::make_shared<WrenMsgSt>(true));
    } else if (auto st = as<WrenMsgSt>(message)) {
        const int state = st->state.value();
        sourceState_ = state;
        postLatest(SOURCE_STATE, [state](WrenStateMachineDelegate& d) { d.sourceStateInd(state); });
        send(std::make_shared<WrenMsgLa>(true));
    } else if (auto la = as<WrenMsgLa>(message)) {
        const int state = la->state.value();
        // The LE audio state is only passed on; no copy is kept, so there is no read for it.
        postLatest(LE_AUDIO_STATE, [state](WrenStateMachineDelegate& d) { d.leAudioStateInd(state); });
        send(std::make_shared<WrenMsgLf>(true));
    } else if (auto lf = as<WrenMsgLf>(message)) {
        const int mode = lf->mode.value();
        preferLea_ = mode;
        postLatest(PREFER_LEA, [mode](WrenStateMachineDelegate& d) { d.preferLeaInd(mode); });
        send(std::make_shared<WrenMsgBm>(true));
    } else if (auto bm = as<WrenMsgBm>(message)) {
        const int mode = bm->mode.value();
        broadcastMode_ = mode;
        postLatest(BROADCAST_MODE, [mode](WrenStateMachineDelegate& d) { d.broadcastModeInd(mode); });
        send(std::make_shared<WrenMsgBn>(true));
    } else if (auto bn = as<WrenMsgBn>(message)) {
        const std::string name = bn->name.value();
        broadcastName_ = name;
        postLatest(BROADCAST_NAME, [name](WrenStateMachineDelegate& d) { d.broadcastNameInd(name); });
        // Entries are appended one by one, so those of an earlier connection must be gone before
        // the query goes out.
        pairedDevices_.clear();
        send(std::make_shared<WrenMsgFn>(true));
    } else if (auto fn = as<WrenMsgFn>(message)) {
        // The list comes as one FN for each device and a last FN without an address. Two devices
        // make three messages: two are appended, and the third posts the list and asks for FT. An
        // empty list is the last FN alone.
        if (fn->btAddress) {
            pairedDevices_.push_back({fn->name.value_or(""), *fn->btAddress});
            inf_.awaitAnswer(*lastCmd_);  // more entries follow; the FN query stays outstanding
            return;
        }
        postDeviceList();
        send(std::make_shared<WrenMsgFt>(true));
    } else if (auto ft = as<WrenMsgFt>(message)) {
        const int f = ft->feature.value();
        feature_ = f;
        featureFanOut(f, true);
        send(std::make_shared<WrenMsgAc>(true));
    } else if (auto ac = as<WrenMsgAc>(message)) {
        const int codec = ac->codec.value();
        const int rssi = ac->rssi;
        const int rate = ac->rate;
        // Both fields are set before pump(), which sends only in CONNECTED and records its own
        // command in lastCmd_.
        lastCmd_.reset();
        state_ = CONNECTED;
        postLatest(CODEC,
                   [codec, rssi, rate](WrenStateMachineDelegate& d) { d.audioCodecInUseInd(codec, rssi, rate); });
        pump();  // what was asked for during the bring-up
    }
    // Any other type cannot be outstanding as a bring-up query.
}

// ---- connected state ----

void WrenStateMachine::handleConnected(const MessagePtr& message) {
    // Comes first because AM, LF, BM and BN count here only as read-back answers, and because an
    // FN or FT that answers a read-back must also settle it.
    if (takeReadBack(message)) return;
    if (auto st = as<WrenMsgSt>(message)) {
        const int state = st->state.value();
        sourceState_ = state;
        postLatest(SOURCE_STATE, [state](WrenStateMachineDelegate& d) { d.sourceStateInd(state); });
        // The refresh is queued behind the commands already waiting. The Locked variant is needed
        // because the mutex is held here.
        if (state == 4 || state == 6) getRecentlyUsedDevicesLocked();
    } else if (auto la = as<WrenMsgLa>(message)) {
        const int state = la->state.value();
        postLatest(LE_AUDIO_STATE, [state](WrenStateMachineDelegate& d) { d.leAudioStateInd(state); });
    } else if (auto fn = as<WrenMsgFn>(message)) {
        if (fn->btAddress) {
            pairedDevices_.push_back({fn->name.value_or(""), *fn->btAddress});
        } else {
            postDeviceList();
            // The terminator settles the refresh in flight; another command in flight still awaits its answer.
            CommandQueue::InFlight* sent = commands_.inFlight();
            if (sent && as<WrenMsgFn>(sent->cmd)) {
                lastCmd_.reset();
                settled({});
            } else if (!sent) {
                // Clears the CP that handleOk() leaves in lastCmd_ after a confirmed clearing.
                lastCmd_.reset();
            }
        }
    } else if (auto ac = as<WrenMsgAc>(message)) {
        const int codec = ac->codec.value();
        const int rssi = ac->rssi;
        const int rate = ac->rate;
        postLatest(CODEC,
                   [codec, rssi, rate](WrenStateMachineDelegate& d) { d.audioCodecInUseInd(codec, rssi, rate); });
    } else if (auto ft = as<WrenMsgFt>(message)) {
        const int f = ft->feature.value();
        feature_ = f;
        featureFanOut(f, true);
    } else if (as<WrenMsgOk>(message)) {
        handleOk();
    } else if (as<WrenMsgEr>(message)) {
        handleEr();
    }
    // AM, LF, BM, BN, VR, PL, AD and unknown lines are not indications here.
}

// ---- reads ----

std::optional<int> WrenStateMachine::sourceState() const {
    // This and the reads below copy under the lock, because the link thread writes these fields
    // while other threads read them.
    std::lock_guard<std::mutex> lock(mutex_);
    return sourceState_;
}

int WrenStateMachine::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::optional<int> WrenStateMachine::audioMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioMode_;
}

std::optional<int> WrenStateMachine::preferLea() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return preferLea_;
}

std::optional<int> WrenStateMachine::broadcastMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return broadcastMode_;
}

std::optional<std::string> WrenStateMachine::broadcastName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return broadcastName_;
}

std::optional<int> WrenStateMachine::feature() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return feature_;
}

bool WrenStateMachine::a2dpSink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return a2dpSink_;
}

std::vector<std::string> WrenStateMachine::pairedDevices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    names.reserve(pairedDevices_.size());
    // While a refresh gathers its entries this can be empty or only part of the list; the complete
    // one is what postDeviceList() posts.
    for (const auto& device : pairedDevices_) names.push_back(device.name);
    return names;
}

std::vector<RecentDevice> WrenStateMachine::recentDevices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pairedDevices_;
}

MessagePtr WrenStateMachine::lastCmd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Not always a command in flight: a CP stays here after its OK.
    return lastCmd_;
}

// ---- helpers, mutex held ----

void WrenStateMachine::send(MessagePtr cmd) {
    // handleInit() compares the type of each reply with this one.
    lastCmd_ = cmd;
    inf_.sendMsg(*cmd);
    // A bring-up query that goes unanswered would hold the bring-up for ever;
    // one that was not written is never answered, and the link starts again.
    inf_.awaitAnswer(*cmd);
}

void WrenStateMachine::post(std::function<void(WrenStateMachineDelegate&)> call) {
    // The posted call refers to the observer and not to this machine, so it needs no lock, but the
    // observer must still exist when it runs.
    poster_.post([&delegate = delegate_, call = std::move(call)] { call(delegate); });
}

void WrenStateMachine::postLatest(Field field, std::function<void(WrenStateMachineDelegate&)> call) {
    poster_.postLatest(field, [&delegate = delegate_, call = std::move(call)] { call(delegate); });
}

void WrenStateMachine::postDeviceList() {
    std::vector<std::string> names;
    names.reserve(pairedDevices_.size());
    for (const auto& device : pairedDevices_) names.push_back(device.name);
    // Both calls go in one post and from one copy, so an index means the same device in the names
    // and in the addresses.
    post([names = std::move(names), devices = pairedDevices_](WrenStateMachineDelegate& d) {
        d.pairedDevicesUpdateInd(names);
        d.recentDevicesInd(devices);
    });
}

void WrenStateMachine::postAnswer(bool ok) {
    // The header is read now, so this must be called before lastCmd_ is reset; with none recorded
    // the header is empty.
    post([header = lastCmd_ ? lastCmd_->header : std::string(), ok](WrenStateMachineDelegate& d) {
        d.commandAnsweredInd(header, ok);
    });
}

void WrenStateMachine::featureFanOut(int f, bool latest) {
    // Each switch is one bit. With f = 5 the LED and the GATT client are on and aptX Lossless is
    // off; bits above 4 are ignored.
    const int led = f & 1;
    const int aptx = (f & 2) ? 1 : 0;
    const int gatt = (f & 4) ? 1 : 0;
    const auto tell = [this, latest](Field field, std::function<void(WrenStateMachineDelegate&)> call) {
        if (latest) {
            postLatest(field, std::move(call));
        } else {
            post(std::move(call));
        }
    };
    tell(LED, [led](WrenStateMachineDelegate& d) { d.ledEnabledInd(led); });
    tell(APTX_LOSSLESS, [aptx](WrenStateMachineDelegate& d) { d.aptxLosslessEnabledInd(aptx); });
    tell(GATT_CLIENT, [gatt](WrenStateMachineDelegate& d) { d.gattClientEnabledInd(gatt); });
}

}  // namespace corvane

/*
 * Plays a HidDfu from a script and records the calls made on it, so a test can compare the whole
 * sequence afterwards. The factory copies its script into each library it creates, but all of them
 * write to one shared log, which is why calls() on the factory still works once a library is gone.
 * Within a library, a call picks its answer from the script or throws if the script names that
 * step.
 */
#pragma once
// A scripted HidDfu for tests of the upgrade worker and of the window's
// upgrade flow. The factory hands out libraries that follow one script and
// log every call the worker makes, in order, e.g.
//   "create /app", "connect 2578 16391 1 65280", "upgrade /fw/a.bin",
//   "progress 40", "result", "disconnect", "destroy".
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "firmware/hid_dfu.h"

namespace corvane::fakes {

// The defaults give an upgrade without errors: one device, a first progress read of 100 and
// HIDDFU_ERROR_NONE everywhere else. A test sets just the fields it is about.
struct HidDfuScript {
    enum class Step { None, Create, Connect, Start, Progress, Result, Disconnect };

    int connectResult = HIDDFU_ERROR_NONE;
    int deviceCount = 1;
    int startResult = HIDDFU_ERROR_NONE;
    std::vector<int> progress{100};  // read in order; once used up, progress reads progressAfter
    int progressAfter = 100;
    int transferResult = HIDDFU_ERROR_NONE;
    int disconnectResult = HIDDFU_ERROR_NONE;
    Step throwAt = Step::None;  // this call raises std::runtime_error(throwText) instead
    std::string throwText = "scripted HidDfu failure";
};

class HidDfuCallLog {
public:
    void add(std::string call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so a test can go through it while a worker thread is
    // still adding calls.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class ScriptedHidDfu : public HidDfu {
public:
    ScriptedHidDfu(HidDfuScript script, std::shared_ptr<HidDfuCallLog> log)
        : script_(std::move(script)), log_(std::move(log)) {}
    // Destruction is logged too, so a missing "destroy" shows that the library was never released.
    ~ScriptedHidDfu() override { log_->add("destroy"); }

    std::pair<int, int> hidDfuConnect(int vid, int pid, int usage, int usagePage) override {
        log_->add("connect " + std::to_string(vid) + " " + std::to_string(pid) + " " + std::to_string(usage) + " " +
                  std::to_string(usagePage));
        // Raised after logging, so the log also shows the call that failed.
        raiseAt(HidDfuScript::Step::Connect);
        return {script_.connectResult, script_.deviceCount};
    }
    int hidDfuUpgradeBin(const std::string& fileName) override {
        log_->add("upgrade " + fileName);
        raiseAt(HidDfuScript::Step::Start);
        return script_.startResult;
    }
    int hidDfuGetProgress() override {
        // Raised before logging, because the entry needs a value: a read that throws leaves no
        // "progress" line and uses up no scripted value.
        raiseAt(HidDfuScript::Step::Progress);
        // With progress {0, 30} and progressAfter 30 the reads give 0, 30, 30 and so on; an empty
        // list gives progressAfter from the first read.
        const int value = next_ < script_.progress.size() ? script_.progress[next_++] : script_.progressAfter;
        log_->add("progress " + std::to_string(value));
        return value;
    }
    int hidDfuGetResult() override {
        log_->add("result");
        raiseAt(HidDfuScript::Step::Result);
        return script_.transferResult;
    }
    int hidDfuDisconnect() override {
        log_->add("disconnect");
        raiseAt(HidDfuScript::Step::Disconnect);
        return script_.disconnectResult;
    }

private:
    void raiseAt(HidDfuScript::Step step) const {
        if (script_.throwAt == step) throw std::runtime_error(script_.throwText);
    }

    HidDfuScript script_;
    std::shared_ptr<HidDfuCallLog> log_;
    // Counted per library, so a second one from the same factory starts the progress list again.
    std::size_t next_ = 0;
};

class ScriptedHidDfuFactory : public HidDfuFactory {
public:
    explicit ScriptedHidDfuFactory(HidDfuScript script = {}) : script_(std::move(script)) {}

    std::unique_ptr<HidDfu> create(const std::string& appPath) override {
        log_->add("create " + appPath);
        // No library exists yet at this step, so the log holds "create" with no "destroy" after
        // it.
        if (script_.throwAt == HidDfuScript::Step::Create) throw std::runtime_error(script_.throwText);
        return std::make_unique<ScriptedHidDfu>(script_, log_);
    }

    std::vector<std::string> calls() const { return log_->calls(); }

private:
    HidDfuScript script_;
    std::shared_ptr<HidDfuCallLog> log_ = std::make_shared<HidDfuCallLog>();
};

}  // namespace corvane::fakes

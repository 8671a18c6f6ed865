#pragma once
// A serial facility held in memory: it lists one dongle port, and the port
// records every frame written to it (or, told so, fails every write) and never
// has input (its wait for input returns only when woken). Enough to open the link with monitor_port() and
// see what the state machine writes, while the test hands the state machine
// its messages itself.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/serial_facility.h"

namespace corvane::test {

class MemoryFacility : public SerialFacility {
public:
    static constexpr const char* PORT = "ttyMEM0";

    std::vector<PortInfo> listPorts(const std::string& /*pattern*/) override {
        return {{PORT, "USB VID:PID=0A12:4007 SER=1 PRODUCT=Brisco QTX748"}};
    }
    std::unique_ptr<SerialPort> open(const std::string& /*path*/, const SerialSettings& /*settings*/) override {
        return std::make_unique<Port>(written_);
    }

    // While set, every write raises, as to a device that has stopped reading.
    void failWrites(bool fail) {
        std::lock_guard<std::mutex> lock(written_->mutex);
        written_->fail = fail;
    }

    // Every frame written so far, without its CR LF.
    std::vector<std::string> written() const {
        std::lock_guard<std::mutex> lock(written_->mutex);
        return written_->frames;
    }

private:
    struct Written {
        mutable std::mutex mutex;
        std::vector<std::string> frames;
        bool fail = false;
    };
    class Port : public SerialPort {
    public:
        explicit Port(std::shared_ptr<Written> written) : written_(std::move(written)) {}
        bool isOpen() const override { return open_; }
        std::size_t inputWaiting() override { return 0; }
        void waitForInput() override {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wakeCv_.wait(lock, [this] { return woken_; });
            woken_ = false;
        }
        void waitForInputFor(std::chrono::milliseconds limit) override {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wakeCv_.wait_for(lock, limit, [this] { return woken_; });
            woken_ = false;
        }
        void wake() override {
            {
                std::lock_guard<std::mutex> lock(wakeMutex_);
                woken_ = true;
            }
            wakeCv_.notify_all();
        }
        Bytes readLine() override { return {}; }
        void write(const Bytes& data) override {
            std::lock_guard<std::mutex> lock(written_->mutex);
            if (written_->fail) throw SerialError("write failed: the device took 0 of " + std::to_string(data.size()));
            std::string frame = data;
            if (frame.size() >= 2 && frame.compare(frame.size() - 2, 2, "\r\n") == 0) frame.resize(frame.size() - 2);
            written_->frames.push_back(frame);
        }
        void close() override { open_ = false; }

    private:
        std::shared_ptr<Written> written_;
        bool open_ = true;
        std::mutex wakeMutex_;
        std::condition_variable wakeCv_;
        bool woken_ = false;
    };

    std::shared_ptr<Written> written_ = std::make_shared<Written>();
};

}  // namespace corvane::test

// The Win32 serial facility's own calls, under Wine: listing, opening, and a
// pseudo-terminal that Wine presents as a COM port (wine_run.py --serial-peer),
// whose far end echoes each line, sends "XY" on "PART" and hangs up on "HANGUP".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/win32_serial_facility.h"
#include "link/wren_interface.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Win32SerialFacility, ListsNoDongleWhereThereIsNone) {
    Win32SerialFacility facility;
    EXPECT_TRUE(facility.listPorts(WrenInterface::HWID_PATTERN).empty());
}

TEST(Win32SerialFacility, OpeningAMissingPortSaysWhy) {
    Win32SerialFacility facility;
    try {
        facility.open("COM199", SerialSettings{});
        ADD_FAILURE() << "COM199 opened";
    } catch (const SerialError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("could not open port COM199: no such port (Windows error ", 0), 0u)
            << e.what();
    }
}

// Everything on the one peer of this run, in order: the hang-up ends it.
class Win32SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("CORVANE_SERIAL_PEER");
        if (name == nullptr) GTEST_SKIP() << "no serial peer (run through wine_run.py --serial-peer)";
        SerialSettings settings;
        settings.readTimeout = 500ms;
        port = facility.open(name, settings);
        ASSERT_TRUE(port->isOpen());
    }

    // Waits until a byte waits; false after `limit`.
    bool waitForInput(std::chrono::milliseconds limit = 5s) {
        const auto deadline = Clock::now() + limit;
        while (port->inputWaiting() == 0) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    Win32SerialFacility facility;
    std::unique_ptr<SerialPort> port;
};

TEST_F(Win32SerialPortTest, LinesAreReadOneAtATime) {
    port->write("VR\r\nAM\r\n");
    ASSERT_TRUE(waitForInput());
    EXPECT_EQ(port->readLine(), "VR\r\n");
    // The second line may have been read with the first: it still counts as waiting.
    ASSERT_TRUE(waitForInput());
    EXPECT_EQ(port->readLine(), "AM\r\n");
}

TEST_F(Win32SerialPortTest, ReadWithoutLineEndEndsAtTheTimeOut) {
    port->write("PART\r\n");
    ASSERT_TRUE(waitForInput());
    const auto start = Clock::now();
    EXPECT_EQ(port->readLine(), "XY");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2s);
    // Nothing at all: nothing after the time-out.
    EXPECT_EQ(port->readLine(), "");
}

// The link reads on its own thread while the GUI thread writes: a write never
// waits for a read's time-out, and no byte is lost or mixed up.
TEST_F(Win32SerialPortTest, ReadsAndWritesOnTwoThreads) {
    constexpr int kLines = 200;
    std::vector<std::string> got;
    std::thread reader([&] {
        const auto deadline = Clock::now() + 30s;
        while (static_cast<int>(got.size()) < kLines && Clock::now() < deadline) {
            const std::string line = port->readLine();
            if (!line.empty()) got.push_back(line);
        }
    });
    std::this_thread::sleep_for(100ms);  // the reader now waits in a read
    auto slowest = Clock::duration::zero();
    for (int i = 0; i < kLines; ++i) {
        char frame[16];
        std::snprintf(frame, sizeof frame, "BC:L%03d\r\n", i);
        const auto start = Clock::now();
        port->write(frame);
        slowest = std::max(slowest, Clock::now() - start);
    }
    reader.join();
    EXPECT_LT(slowest, 300ms);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        char frame[16];
        std::snprintf(frame, sizeof frame, "BC:L%03d\r\n", i);
        EXPECT_EQ(got[i], frame);
    }
}

TEST_F(Win32SerialPortTest, HangUpRaisesFromThePollOrTheRead) {
    port->write("HANGUP\r\n");
    const auto deadline = Clock::now() + 10s;
    bool raised = false;
    while (!raised && Clock::now() < deadline) {
        try {
            if (port->inputWaiting() > 0) port->readLine();
            std::this_thread::sleep_for(10ms);
        } catch (const SerialError& e) {
            raised = true;
            EXPECT_NE(std::string(e.what()).find("Windows error"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(raised);
    port->close();
    EXPECT_FALSE(port->isOpen());
}

}  // namespace
}  // namespace corvane::test

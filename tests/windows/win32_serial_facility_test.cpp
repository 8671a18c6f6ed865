// The Win32 serial facility's own calls, under Wine: listing, opening, and a
// pseudo-terminal that Wine presents as a COM port (wine_run.py --serial-peer),
// whose far end echoes each line, sends "XY" on "PART" and hangs up on "HANGUP";
// a second one whose far end never reads; and a third that leads to a file.
#include <initguid.h>
#include <windows.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/win32_serial_facility.h"
#include "link/wren_interface.h"

// MinGW-w64's setupapi.h lacks this declaration; its import library has the function.
extern "C" WINSETUPAPI BOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                            const DEVPROPKEY* key, DEVPROPTYPE type,
                                                            const BYTE* buffer, DWORD size, DWORD flags);

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Devices as Windows records them, written into the (Wine) registry for the
// test's lifetime: SetupAPI lists them from there.
class RegisteredPorts {
public:
    ~RegisteredPorts() {
        for (const std::wstring& key : keys_) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    // A device of the Ports class with its COM name, and the product text its bus reported.
    void add(const std::wstring& instanceId, const std::wstring& portName, const std::wstring& product = {}) {
        const std::wstring key = L"System\\CurrentControlSet\\Enum\\" + instanceId;
        keys_.push_back(key);
        setString(key, L"ClassGUID", L"{4d36e978-e325-11ce-bfc1-08002be10318}");
        setString(key + L"\\Device Parameters", L"PortName", portName);
        if (!product.empty()) setProduct(instanceId, product);
    }

private:
    static void setString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    static void setProduct(const std::wstring& instanceId, const std::wstring& product) {
        HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, instanceId.c_str(), nullptr, 0, &device));
        EXPECT_TRUE(SetupDiSetDevicePropertyW(set, &device, &DEVPKEY_Device_BusReportedDeviceDesc, DEVPROP_TYPE_STRING,
                                              reinterpret_cast<const BYTE*>(product.c_str()),
                                              static_cast<DWORD>((product.size() + 1) * sizeof(wchar_t)), 0));
        SetupDiDestroyDeviceInfoList(set);
    }
    std::vector<std::wstring> keys_;
};

TEST(Win32SerialFacility, ListsPortsWithTheirUsbIdsAndFindsTheDongle) {
    Win32SerialFacility facility;
    EXPECT_TRUE(facility.listPorts(WrenInterface::HWID_PATTERN).empty());

    RegisteredPorts registered;
    registered.add(L"USB\\VID_0A12&PID_4007\\QTX748-TEST", L"COM43", L"Brisco Dongle");
    registered.add(L"FTDIBUS\\VID_0403+PID_6001+A5XK3RJTA\\0000", L"COM44", L"FT232R USB UART");
    registered.add(L"ACPI\\PNP0400\\4&1", L"LPT1");  // a printer port: not listed
    const std::vector<PortInfo> dongles = facility.listPorts(WrenInterface::HWID_PATTERN);
    ASSERT_EQ(dongles.size(), 1u);
    EXPECT_EQ(dongles[0].name, "COM43");
    EXPECT_EQ(dongles[0].hwid, "USB VID:PID=0A12:4007 SER=QTX748-TEST PRODUCT=Brisco Dongle");

    std::vector<std::string> all;
    for (const PortInfo& port : facility.listPorts("")) all.push_back(port.name + " " + port.hwid);
    EXPECT_NE(std::find(all.begin(), all.end(), "COM44 USB VID:PID=0403:6001 SER=A5XK3RJTA PRODUCT=FT232R USB UART"),
              all.end());
    for (const std::string& port : all) EXPECT_NE(port.rfind("LPT", 0), 0u) << port;
}

TEST(Win32SerialFacility, OpeningAMissingPortSaysWhy) {
    Win32SerialFacility facility;
    try {
        facility.open("COM199", SerialSettings{});
        ADD_FAILURE() << "COM199 opened";
    } catch (const PortOpenError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("could not open port COM199: no such port (Windows error ", 0), 0u)
            << e.what();
        EXPECT_EQ(e.failure(), OpenFailure{});
    }
}

// Another program holds the port: the open is refused as in use, and once
// that program lets go, the refusal is gone. (Windows' serial drivers refuse
// every open of a port that is open; Wine refuses none of a terminal, so the
// port is played by a file, of which Wine refuses an open while a handle
// without sharing holds it. A file is no serial port: once free, its set-up
// fails, for another reason.)
TEST(Win32SerialFacility, PortThatAnotherProgramHoldsIsRefusedAsInUse) {
    const char* name = std::getenv("CORVANE_FILE_PORT");
    if (name == nullptr) GTEST_SKIP() << "no file port (run through wine_run.py --serial-peer)";
    const std::string port = name;
    const std::wstring path = L"\\\\.\\" + std::wstring(port.begin(), port.end());
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    Win32SerialFacility facility;
    try {
        facility.open(port, SerialSettings{});
        ADD_FAILURE() << port << " opened while held";
    } catch (const PortOpenError& e) {
        EXPECT_EQ(e.failure(), (OpenFailure{OpenFailure::Kind::InUse, ""}));
        EXPECT_EQ(std::string(e.what()),
                  "could not open port " + port + ": port in use by another program (Windows error 32)");
    }
    CloseHandle(holder);
    try {
        facility.open(port, SerialSettings{});
        ADD_FAILURE() << port << ", a file, opened as a serial port";
    } catch (const PortOpenError& e) {
        EXPECT_EQ(e.failure(), OpenFailure{}) << e.what();
        EXPECT_EQ(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
}

// A device that has stopped reading: once the terminal's buffer is full, a
// write waits no longer than the write time-out, then raises; the port stays
// open and its wait still works.
TEST(Win32SerialFacility, WriteThatTheDeviceDoesNotTakeRaisesAfterTheTimeOut) {
    const char* name = std::getenv("CORVANE_SILENT_PEER");
    if (name == nullptr) GTEST_SKIP() << "no silent peer (run through wine_run.py --serial-peer)";
    Win32SerialFacility facility;
    SerialSettings settings;
    settings.writeTimeout = 500ms;
    const std::unique_ptr<SerialPort> port = facility.open(name, settings);
    const Bytes block(4096, 'Z');
    int taken = 0;
    std::string raised;
    auto slowest = Clock::duration::zero();
    auto last = Clock::duration::zero();
    // 4 MiB, far more than a terminal buffers.
    for (int i = 0; i < 1024 && raised.empty(); ++i) {
        const auto start = Clock::now();
        try {
            port->write(block);
            ++taken;
        } catch (const SerialError& e) {
            raised = e.what();
        }
        last = Clock::now() - start;
        slowest = std::max(slowest, last);
    }
    ASSERT_FALSE(raised.empty()) << taken << " blocks of 4 KiB written, none refused";
    EXPECT_NE(raised.find("write failed: the device took "), std::string::npos) << raised;
    EXPECT_NE(raised.find(" of 4096 bytes in 500 ms"), std::string::npos) << raised;
    EXPECT_GE(last, 450ms);
    EXPECT_LT(slowest, 2s);
    EXPECT_TRUE(port->isOpen());
    EXPECT_NO_THROW(port->waitForInputFor(50ms));
    EXPECT_EQ(port->inputWaiting(), 0u);
    port->close();
}

// Everything on the one peer of this run, in order: the hang-up ends it.
// Each test opens the port anew.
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

// A whole line is returned as soon as it is in, long before the read time-out.
TEST_F(Win32SerialPortTest, LinesAreReadOneAtATime) {
    port->write("VR\r\nAM\r\n");
    ASSERT_TRUE(waitForInput());
    const auto start = Clock::now();
    EXPECT_EQ(port->readLine(), "VR\r\n");
    EXPECT_LT(Clock::now() - start, 250ms);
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

// The link's wait: returns once input waits, or once woken from another
// thread; a wake that comes before the wait is kept for it.
TEST_F(Win32SerialPortTest, WaitEndsOnInputAndOnWake) {
    const auto waitTook = [this] {
        const auto start = Clock::now();
        port->waitForInput();
        return Clock::now() - start;
    };
    port->wake();
    EXPECT_LT(waitTook(), 500ms);

    std::thread waker([this] {
        std::this_thread::sleep_for(300ms);
        port->wake();
    });
    const auto woken = waitTook();
    waker.join();
    EXPECT_GE(woken, 250ms);
    EXPECT_LT(woken, 2s);
    EXPECT_EQ(port->inputWaiting(), 0u);

    std::thread writer([this] {
        std::this_thread::sleep_for(300ms);
        port->write("ST\r\n");  // echoed back
    });
    const auto input = waitTook();
    writer.join();
    EXPECT_GE(input, 250ms);
    EXPECT_LT(input, 2s);
    ASSERT_GT(port->inputWaiting(), 0u);
    EXPECT_EQ(port->readLine(), "ST\r\n");
}

// The bounded wait: returns once its limit has passed with no input (also
// past its once-a-second look at the device), and sooner on input or a wake.
TEST_F(Win32SerialPortTest, BoundedWaitEndsAtItsLimitOrSooner) {
    const auto waitTook = [this](std::chrono::milliseconds limit) {
        const auto start = Clock::now();
        port->waitForInputFor(limit);
        return Clock::now() - start;
    };
    for (const auto limit : {300ms, 1500ms}) {
        const auto took = waitTook(limit);
        EXPECT_GE(took, limit);
        EXPECT_LT(took, limit + 1s);
    }
    EXPECT_EQ(port->inputWaiting(), 0u);

    port->wake();  // a wake that came before the wait
    EXPECT_LT(waitTook(10s), 500ms);

    std::thread waker([this] {
        std::this_thread::sleep_for(300ms);
        port->wake();
    });
    const auto woken = waitTook(10s);
    waker.join();
    EXPECT_GE(woken, 250ms);
    EXPECT_LT(woken, 2s);

    std::thread writer([this] {
        std::this_thread::sleep_for(300ms);
        port->write("ST\r\n");  // echoed back
    });
    const auto input = waitTook(10s);
    writer.join();
    EXPECT_GE(input, 250ms);
    EXPECT_LT(input, 2s);
    ASSERT_GT(port->inputWaiting(), 0u);
    EXPECT_LT(waitTook(10s), 100ms);  // input waits already
    EXPECT_EQ(port->readLine(), "ST\r\n");
}

// The device goes while the link waits on its port: the wait raises.
TEST_F(Win32SerialPortTest, HangUpRaisesFromTheWait) {
    port->write("HANGUP\r\n");
    const auto deadline = Clock::now() + 10s;
    bool raised = false;
    while (!raised && Clock::now() < deadline) {
        try {
            port->waitForInput();
            if (port->inputWaiting() > 0) port->readLine();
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

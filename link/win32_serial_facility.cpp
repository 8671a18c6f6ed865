#include "link/win32_serial_facility.h"

// initguid.h first: this file defines the GUID and property keys it uses.
#include <initguid.h>
#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "link/port_match.h"
#include "link/win32_port_text.h"

namespace corvane {
namespace {

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    }
    return text;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
    return result;
}

// A wide text from a buffer that may or may not hold its terminating NUL.
std::wstring untilNul(const wchar_t* text, std::size_t maxChars) {
    std::size_t n = 0;
    while (n < maxChars && text[n] != L'\0') ++n;
    return std::wstring(text, n);
}

std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n > 0 && buffer != nullptr ? utf8(std::wstring_view(buffer, n)) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

[[noreturn]] void fail(std::string_view context, SerialCall call, DWORD code) {
    throw SerialError(win32ErrorText(context, call, code, systemMessage(code)));
}

// A port that could not be opened (`creating`: CreateFile failed), or not be
// set up once opened, which only a device that has just gone does.
[[noreturn]] void failOpen(std::string_view context, DWORD code, bool creating) {
    const SerialCall call = creating ? SerialCall::Open : SerialCall::Use;
    throw PortOpenError(win32ErrorText(context, call, code, systemMessage(code)),
                        creating ? win32OpenFailure(code) : OpenFailure{});
}

// ---- listing ----

class DeviceList {
public:
    DeviceList() : set_(SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT)) {
        if (set_ == INVALID_HANDLE_VALUE) fail("could not list serial ports", SerialCall::Use, GetLastError());
    }
    ~DeviceList() { SetupDiDestroyDeviceInfoList(set_); }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

// "PortName" of the device's hardware key: "COM3" (or "LPT1" for a printer port).
std::wstring portName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t name[256] = {};
    DWORD type = 0;
    DWORD size = sizeof name - sizeof(wchar_t);
    const LSTATUS rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
    return untilNul(name, size / sizeof(wchar_t));
}

std::wstring instanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id, MAX_DEVICE_ID_LEN, nullptr)) return {};
    return untilNul(id, MAX_DEVICE_ID_LEN);
}

std::wstring parentInstanceId(DEVINST device) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) return {};
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return untilNul(id, MAX_DEVICE_ID_LEN);
}

// The product text the device reported on the bus (its USB product string).
std::wstring busReportedDescription(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t text[512] = {};
    DEVPROPTYPE type = 0;
    if (!SetupDiGetDevicePropertyW(set, &device, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING) {
        return {};
    }
    return untilNul(text, std::size(text));
}

std::wstring friendlyName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ) {
        return {};
    }
    return untilNul(text, std::size(text));
}

// ---- the open port ----

class Event {
public:
    explicit Event(bool manualReset = true) : handle_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {
        if (handle_ == nullptr) fail("could not create an event", SerialCall::Use, GetLastError());
    }
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// How often a wait on the port asks whether the device is still there.
constexpr DWORD kPresenceCheck = 1000;
// How long a cancelled write may take to end.
constexpr DWORD kCancelLimit = 1000;

// A write under way: the frame and its OVERLAPPED belong to the system until it ends.
struct PendingWrite {
    OVERLAPPED overlapped{};
    Bytes data;
};

DWORD millisecondsOf(std::chrono::milliseconds duration) {
    const long long ms = std::clamp<long long>(duration.count(), 0, std::numeric_limits<DWORD>::max() - 1);
    return static_cast<DWORD>(ms);
}

class Win32SerialPort : public SerialPort {
public:
    Win32SerialPort(HANDLE handle, const SerialSettings& settings)
        : handle_(handle), readTimeout_(settings.readTimeout), writeTimeout_(settings.writeTimeout) {}

    ~Win32SerialPort() override {
        if (open_.exchange(false)) CloseHandle(handle_);
    }

    bool isOpen() const override { return open_; }

    std::size_t inputWaiting() override {
        requireOpen();
        const DWORD waiting = queued("could not read input buffer size");
        if (waiting == 0 && buffered_.empty()) checkPresent("could not read input buffer size");
        return waiting + buffered_.size();
    }

    void waitForInput() override { waitWithin(std::nullopt); }

    void waitForInputFor(std::chrono::milliseconds limit) override { waitWithin(limit); }

    // Any thread; never blocks. An auto-reset event: a wake stays until a wait takes it.
    void wake() override { SetEvent(wakeEvent_.get()); }

    Bytes readLine() override {
        requireOpen();
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + readTimeout_;
        std::size_t searched = 0;  // where CR LF may begin that was not looked at yet
        for (;;) {
            const std::size_t end = buffered_.find("\r\n", searched);
            if (end != Bytes::npos) {
                Bytes line = buffered_.substr(0, end + 2);
                buffered_.erase(0, end + 2);  // the next lines, read with this one
                return line;
            }
            searched = buffered_.empty() ? 0 : buffered_.size() - 1;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                Bytes line;
                line.swap(buffered_);
                return line;
            }
            const Bytes chunk = readSome(left);
            if (chunk.empty()) checkPresent("read failed");
            buffered_ += chunk;
        }
    }

    // An overlapped write, waited for at most the write time-out; a write the
    // device has not taken by then is cancelled. The time-out is this wait's
    // own, not the port's: the link thread's reads are left alone. The cancel
    // is waited for at most kCancelLimit (a driver's own write time-out may be
    // none): a driver that has not ended the write by then keeps the frame and
    // its OVERLAPPED, and the port is broken from then on (an
    // IncompleteWriteError, after which the link starts again).
    void write(const Bytes& data) override {
        requireOpen();
        if (broken_) throw IncompleteWriteError("write failed: the driver has not ended an earlier write");
        auto pending = std::make_unique<PendingWrite>();
        pending->data = data;
        pending->overlapped.hEvent = writeEvent_.get();
        ResetEvent(pending->overlapped.hEvent);
        bool timedOut = false;
        if (!WriteFile(handle_, pending->data.data(), static_cast<DWORD>(pending->data.size()), nullptr,
                       &pending->overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) fail("write failed", SerialCall::Use, code);
            const DWORD waited = WaitForSingleObject(pending->overlapped.hEvent, millisecondsOf(writeTimeout_));
            if (waited != WAIT_OBJECT_0) {
                timedOut = waited == WAIT_TIMEOUT;
                CancelIoEx(handle_, &pending->overlapped);
                if (WaitForSingleObject(pending->overlapped.hEvent, kCancelLimit) != WAIT_OBJECT_0) {
                    broken_ = true;
                    static_cast<void>(pending.release());  // the driver may still write to them
                    throw IncompleteWriteError("write failed: the driver has not ended the write within " +
                                               std::to_string(kCancelLimit) + " ms of its cancel");
                }
            }
        }
        // The write has completed (its event is set): the result is there without a wait.
        DWORD written = 0;
        const bool completed = GetOverlappedResult(handle_, &pending->overlapped, &written, FALSE);
        const DWORD code = completed ? ERROR_SUCCESS : GetLastError();
        if (written == data.size() && completed) return;
        if (timedOut) {
            const std::string text = "write failed: the device took " + std::to_string(written) + " of " +
                                     std::to_string(data.size()) + " bytes in " +
                                     std::to_string(writeTimeout_.count()) + " ms";
            if (written > 0) throw IncompleteWriteError(text);
            throw SerialError(text);
        }
        if (!completed) fail("write failed", SerialCall::Use, code);
        throw SerialError("write failed: short write");
    }

    void close() override {
        if (!open_.exchange(false)) return;
        if (!CloseHandle(handle_)) fail("could not close port", SerialCall::Use, GetLastError());
    }

private:
    // An overlapped WaitCommEvent for a received byte, waited on together
    // with the wake event, for at most `limit` when one is given. Some
    // drivers end a pending wait when their device goes, others do not: the
    // port's settings are asked for once a second of waiting, which fails
    // once the device has gone.
    void waitWithin(std::optional<std::chrono::milliseconds> limit) {
        using Clock = std::chrono::steady_clock;
        requireOpen();
        if (!buffered_.empty()) return;
        const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
        // How long the next slice of the wait may last: until the next presence
        // check, or until the limit; zero once the limit has passed.
        const auto slice = [&]() -> DWORD {
            if (!limit) return kPresenceCheck;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            return std::min(kPresenceCheck, millisecondsOf(left));
        };
        for (;;) {
            if (WaitForSingleObject(wakeEvent_.get(), 0) == WAIT_OBJECT_0) return;  // takes a wake that came
            if (queued("wait for input failed") > 0) return;
            if (slice() == 0) return;
            OVERLAPPED overlapped{};
            overlapped.hEvent = waitEvent_.get();
            ResetEvent(overlapped.hEvent);
            DWORD events = 0;
            if (!WaitCommEvent(handle_, &events, &overlapped)) {
                const DWORD code = GetLastError();
                if (code != ERROR_IO_PENDING) fail("wait for input failed", SerialCall::Use, code);
                const HANDLE waits[] = {overlapped.hEvent, wakeEvent_.get()};
                DWORD woke = WAIT_TIMEOUT;
                bool gone = false;
                for (DWORD next = slice(); woke == WAIT_TIMEOUT && next > 0 && !gone; next = slice()) {
                    woke = WaitForMultipleObjects(2, waits, FALSE, next);
                    gone = woke == WAIT_TIMEOUT && !present();
                }
                const DWORD waitError = woke == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
                // Whatever ended the wait, the pending I/O completes before its OVERLAPPED goes.
                if (woke != WAIT_OBJECT_0) CancelIoEx(handle_, &overlapped);
                DWORD ignored = 0;
                const bool completed = GetOverlappedResult(handle_, &overlapped, &ignored, TRUE);
                const DWORD result = completed ? ERROR_SUCCESS : GetLastError();
                if (woke == WAIT_OBJECT_0 + 1) return;
                if (woke == WAIT_FAILED) fail("wait for input failed", SerialCall::Use, waitError);
                if (gone) checkPresent("wait for input failed");  // raises
                if (result != ERROR_SUCCESS && result != ERROR_OPERATION_ABORTED) {
                    fail("wait for input failed", SerialCall::Use, result);
                }
                // The limit has passed: a byte that came meanwhile is seen by the caller.
                if (woke == WAIT_TIMEOUT) return;
            }
            // A byte came (or the driver reported another event): look again.
        }
    }

    void requireOpen() const {
        if (!open_) throw SerialError("port not open");
    }

    // The bytes in the driver's input queue.
    DWORD queued(std::string_view context) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status)) fail(context, SerialCall::Use, GetLastError());
        return status.cbInQue;
    }

    // Some drivers keep answering the queue count after their device has
    // gone: asking for the port's settings fails then.
    bool present() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        return GetCommState(handle_, &dcb) != 0;
    }
    void checkPresent(std::string_view context) {
        if (!present()) fail(context, SerialCall::Use, GetLastError());
    }

    // What arrives within `timeout`: the bytes waiting, or the first byte to
    // come (see the time-outs set at opening); none when nothing came. It asks
    // for no more than that, so the read ends once it has them also where a
    // driver does not end a read at its first byte (Wine's waits for the whole
    // count or the time-out).
    Bytes readSome(std::chrono::milliseconds timeout) {
        char buffer[256];
        const DWORD waiting = queued("read failed");
        const DWORD wanted = waiting > 0 ? std::min<DWORD>(waiting, sizeof buffer) : 1;
        OVERLAPPED overlapped{};
        overlapped.hEvent = readEvent_.get();
        ResetEvent(overlapped.hEvent);
        bool timedOut = false;
        if (!ReadFile(handle_, buffer, wanted, nullptr, &overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) fail("read failed", SerialCall::Use, code);
            if (WaitForSingleObject(overlapped.hEvent, millisecondsOf(timeout)) == WAIT_TIMEOUT) {
                timedOut = true;
                CancelIoEx(handle_, &overlapped);
            }
        }
        DWORD got = 0;
        if (!GetOverlappedResult(handle_, &overlapped, &got, TRUE)) {
            const DWORD code = GetLastError();
            if (!(timedOut && code == ERROR_OPERATION_ABORTED)) fail("read failed", SerialCall::Use, code);
        }
        return Bytes(buffer, got);
    }

    HANDLE handle_;
    std::atomic<bool> open_{true};
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    Bytes buffered_;  // read past the last line end; link thread only
    Event readEvent_;   // link thread only
    Event waitEvent_;   // link thread only
    Event writeEvent_;  // writers, one at a time (the link's port lock)
    bool broken_ = false;  // a write the driver did not end; writers only
    Event wakeEvent_{false};  // auto-reset: set by wake(), taken by a wait
};

}  // namespace

std::vector<PortInfo> Win32SerialFacility::listPorts(const std::string& pattern) {
    std::vector<PortInfo> all;
    {
        DeviceList list;
        for (DWORD index = 0;; ++index) {
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof device;
            if (!SetupDiEnumDeviceInfo(list.get(), index, &device)) {
                const DWORD code = GetLastError();
                if (code == ERROR_NO_MORE_ITEMS) break;
                fail("could not list serial ports", SerialCall::Use, code);
            }
            const std::wstring name = portName(list.get(), device);
            if (name.size() < 4 || name.compare(0, 3, L"COM") != 0) continue;
            all.push_back(PortInfo{utf8(name), win32HardwareId(utf8(instanceId(list.get(), device)),
                                                               utf8(parentInstanceId(device.DevInst)),
                                                               utf8(busReportedDescription(list.get(), device)),
                                                               utf8(friendlyName(list.get(), device)))});
        }
    }
    return matchingPorts(all, pattern);
}

std::unique_ptr<SerialPort> Win32SerialFacility::open(const std::string& path, const SerialSettings& settings) {
    const std::string context = "could not open port " + path;
    HANDLE handle = CreateFileW(wide(comDevicePath(path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) failOpen(context, GetLastError(), true);
    try {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle, &dcb)) failOpen(context, GetLastError(), false);
        dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
        dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
        dcb.Parity = NOPARITY;
        dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // DTR and RTS raised, as opening a serial port does on the other systems.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(handle, &dcb)) failOpen(context, GetLastError(), false);

        // Set once, here. A read returns at once with the bytes waiting, or
        // with the first bytes to arrive, or with none after the read
        // time-out. A write has no time-out of its own: write() waits for it
        // at most the write time-out, and cancels it then.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = std::max<DWORD>(1, millisecondsOf(settings.readTimeout));
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
        if (!SetCommTimeouts(handle, &timeouts)) failOpen(context, GetLastError(), false);
        // The one event a wait on the port waits for.
        if (!SetCommMask(handle, EV_RXCHAR)) failOpen(context, GetLastError(), false);
        return std::make_unique<Win32SerialPort>(handle, settings);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
}

}  // namespace corvane

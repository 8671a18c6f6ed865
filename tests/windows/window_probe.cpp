// Looks at a running program's window from outside, as a user's tools would:
//
//   window_probe status TITLE TEXT SECONDS   waits until the status bar of the top-level window
//                                            titled TITLE reads TEXT (UTF-8); prints what it
//                                            read last; exit 0 when it matched, 1 otherwise
//   window_probe facts TITLE                 prints "dpi-awareness=N", the window's DPI awareness
//                                            (-1: the system cannot tell), then "iconic=0|1"
//                                            (minimised) and "foreground=0|1"
//   window_probe minimize TITLE              minimises the window, as its minimise box does; exit
//                                            0 once it is minimised
//   window_probe close TITLE                 asks the window to close (WM_CLOSE), as its close box does
//   window_probe dialog-texts PART SECONDS   waits for a dialog window (an installer's) whose title
//                                            holds PART; prints its title and its controls' texts,
//                                            one a line; exit 0 when one was found
//   window_probe watch-exit TITLE SECONDS    prints "image=PATH" (the window's program), then waits
//                                            for its process to end and prints "exit=CODE"; exit 0
//                                            when it ended in time
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::wstring wide(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), n);
    return result;
}

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), n, nullptr, nullptr);
    return result;
}

HWND findWindow(const std::wstring& title) {
    HWND window = FindWindowW(nullptr, title.c_str());
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

// The text of the status bar's first field: a status bar answers WM_GETTEXT with it.
std::wstring statusText(HWND frame) {
    HWND bar = FindWindowExW(frame, nullptr, L"msctls_statusbar32", nullptr);
    if (bar == nullptr) return {};
    wchar_t text[512] = {};
    SendMessageTimeoutW(bar, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                        nullptr);
    return text;
}

int dpiAwareness(HWND window) {
    using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
    using GetAwareness = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
    HMODULE user = GetModuleHandleW(L"user32.dll");
    auto getContext = reinterpret_cast<GetContext>(
        reinterpret_cast<void*>(GetProcAddress(user, "GetWindowDpiAwarenessContext")));
    auto getAwareness = reinterpret_cast<GetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
    if (getContext == nullptr || getAwareness == nullptr) return -1;
    return static_cast<int>(getAwareness(getContext(window)));
}

std::wstring windowText(HWND window) {
    wchar_t text[1024] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                        nullptr);
    return text;
}

struct DialogSearch {
    std::wstring part;
    HWND found = nullptr;
};

BOOL CALLBACK findDialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<DialogSearch*>(param);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (IsWindowVisible(window) && std::wstring(className) == L"#32770" &&
        windowText(window).find(search->part) != std::wstring::npos) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK printText(HWND window, LPARAM) {
    if (IsWindowVisible(window)) {
        const std::wstring text = windowText(window);
        if (!text.empty()) std::printf("%s\n", utf8(text).c_str());
    }
    return TRUE;
}

int dialogTexts(const std::wstring& part, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    DialogSearch search{part};
    while (EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search)), search.found == nullptr) {
        if (std::chrono::steady_clock::now() > deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first page's texts set
    std::printf("%s\n", utf8(windowText(search.found)).c_str());
    EnumChildWindows(search.found, printText, 0);
    return 0;
}

int watchExit(HWND window, int seconds) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return 1;
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    QueryFullProcessImageNameW(process, 0, image, &size);
    std::printf("image=%s\n", utf8(image).c_str());
    std::fflush(stdout);
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
    DWORD code = 0;
    if (ended) {
        GetExitCodeProcess(process, &code);
        std::printf("exit=%lu\n", code);
    }
    CloseHandle(process);
    return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_probe status|facts|minimize|close|dialog-texts|watch-exit TITLE ...\n");
        return 2;
    }
    const std::string command = argv[1];
    const std::wstring title = wide(argv[2]);
    if (command == "status" && argc == 5) {
        const std::wstring want = wide(argv[3]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
        std::wstring seen;
        for (;;) {
            if (HWND frame = findWindow(title)) seen = statusText(frame);
            if (seen == want) break;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::printf("%s\n", utf8(seen).c_str());
        return seen == want ? 0 : 1;
    }
    if (command == "dialog-texts" && argc == 4) return dialogTexts(title, std::atoi(argv[3]));
    HWND frame = findWindow(title);
    if (frame == nullptr) {
        std::fprintf(stderr, "window_probe: no window titled %s\n", argv[2]);
        return 1;
    }
    if (command == "facts") {
        std::printf("dpi-awareness=%d iconic=%d foreground=%d\n", dpiAwareness(frame), IsIconic(frame) ? 1 : 0,
                    GetForegroundWindow() == frame ? 1 : 0);
        return 0;
    }
    if (command == "minimize") {
        PostMessageW(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!IsIconic(frame) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return IsIconic(frame) ? 0 : 1;
    }
    if (command == "close") return PostMessageW(frame, WM_CLOSE, 0, 0) ? 0 : 1;
    if (command == "watch-exit" && argc == 4) return watchExit(frame, std::atoi(argv[3]));
    std::fprintf(stderr, "window_probe: unknown command %s\n", argv[1]);
    return 2;
}

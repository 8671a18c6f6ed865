/*
 * Loads a firmware-upgrade library at run time and wraps its C function table as a HidDfu object.
 * HidDfuLibrary::create loads the file, looks up the entry, checks the table and makes the
 * library's object, in that order; a failure at one of these steps yields an UnavailableHidDfu,
 * not a null pointer. On success PluginHidDfu takes over the loaded library and the handle,
 * forwards calls to the table and passes the returned codes through the map functions. The table
 * is valid only while the library is loaded, so unloading must come after destroy.
 */
#include "firmware/hid_dfu_library.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "base/diag.h"
#include "firmware/hiddfu_plugin.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace corvane {
namespace {

// One loaded shared library, unloaded on destruction.
class SharedLibrary {
public:
    SharedLibrary() = default;
    // A copy would unload the same module a second time.
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary() { close(); }

    // False, with error() set, when the file cannot be loaded.
    bool open(const std::string& path);
    void* symbol(const char* name) const;
    const std::string& error() const { return error_; }

private:
    void close();
#if defined(_WIN32)
    HMODULE module_ = nullptr;
#else
    void* module_ = nullptr;
#endif
    std::string error_;
};

#if defined(_WIN32)

// UTF-8 to UTF-16 for the wide Windows API. The first call only measures; with an explicit length
// no terminator is counted. Invalid UTF-8 gives an empty string, which open() treats as a failed
// load.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

bool SharedLibrary::open(const std::string& path) {
    std::wstring wide = widen(path);
    // LoadLibraryExW wants backslashes in a path, while joinPath may have put in a forward slash.
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    // Its own dependencies are looked for in its folder and the system
    // folders, never in the working directory.
    module_ = wide.empty() ? nullptr
                           : LoadLibraryExW(wide.c_str(), nullptr,
                                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module_) error_ = "Windows error " + std::to_string(GetLastError());
    return module_ != nullptr;
}

void* SharedLibrary::symbol(const char* name) const {
    return module_ ? reinterpret_cast<void*>(GetProcAddress(module_, name)) : nullptr;
}

void SharedLibrary::close() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
}

#else

bool SharedLibrary::open(const std::string& path) {
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        const char* text = dlerror();
        error_ = text ? text : "dlopen failed";
    }
    return module_ != nullptr;
}

void* SharedLibrary::symbol(const char* name) const { return module_ ? dlsym(module_, name) : nullptr; }

void SharedLibrary::close() {
    if (module_) dlclose(module_);
    module_ = nullptr;
}

#endif

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    if (last == '/' || last == '\\') return dir + name;
    return dir + "/" + name;
}

// Stands in for a library that is not there: every call fails.
class UnavailableHidDfu : public HidDfu {
public:
    explicit UnavailableHidDfu(int connectCode) : connectCode_(connectCode) {}
    std::pair<int, int> hidDfuConnect(int, int, int, int) override { return {connectCode_, 0}; }
    int hidDfuUpgradeBin(const std::string&) override { return HIDDFU_ERROR_TRANSFER_FAILED; }
    // Reads as ended, so that a caller polling for 100 stops and then gets the failure from
    // hidDfuGetResult.
    int hidDfuGetProgress() override { return 100; }
    int hidDfuGetResult() override { return HIDDFU_ERROR_TRANSFER_FAILED; }
    int hidDfuDisconnect() override { return HIDDFU_ERROR_DISCONNECT_FAILED; }

private:
    int connectCode_;
};

// Owns one object made by the library, and the library itself. The constructor expects a table
// that passed usable() and a non-null handle, since the methods do not check them again.
class PluginHidDfu : public HidDfu {
public:
    PluginHidDfu(std::unique_ptr<SharedLibrary> library, const CorvaneHidDfuApi* api, void* handle)
        : library_(std::move(library)), api_(api), handle_(handle) {}
    PluginHidDfu(const PluginHidDfu&) = delete;
    PluginHidDfu& operator=(const PluginHidDfu&) = delete;
    ~PluginHidDfu() override { api_->destroy(handle_); }  // before library_ unloads

    std::pair<int, int> hidDfuConnect(int vid, int pid, int usage, int usagePage) override {
        int count = 0;
        // The table takes 16-bit ids, so higher bits are dropped: 0x10001 would arrive as 1.
        const int rc = api_->connect(handle_, static_cast<uint16_t>(vid), static_cast<uint16_t>(pid),
                                     static_cast<uint16_t>(usage), static_cast<uint16_t>(usagePage), &count);
        return {mapConnectCode(rc), count};
    }
    int hidDfuUpgradeBin(const std::string& fileName) override {
        return mapTransferCode(api_->upgrade_bin(handle_, fileName.c_str()));
    }
    int hidDfuGetProgress() override { return mapProgress(api_->get_progress(handle_)); }
    int hidDfuGetResult() override { return mapTransferCode(api_->get_result(handle_)); }
    int hidDfuDisconnect() override { return mapTransferCode(api_->disconnect(handle_)); }

private:
    std::unique_ptr<SharedLibrary> library_;
    const CorvaneHidDfuApi* api_;
    void* handle_;
};

// The version is tested before the function pointers, because a table of another version may be
// laid out differently. The pointers are tested because PluginHidDfu calls through them unchecked.
bool usable(const CorvaneHidDfuApi* api) {
    return api && api->abi_version == CORVANE_HIDDFU_ABI_VERSION && api->create && api->destroy && api->connect &&
           api->upgrade_bin && api->get_progress && api->get_result && api->disconnect;
}

}  // namespace

const char* HidDfuLibrary::libraryFileName() {
#if defined(_WIN32)
    return "corvane_hiddfu.dll";
#else
    return "libcorvane_hiddfu.so";
#endif
}

std::unique_ptr<HidDfu> HidDfuLibrary::create(const std::string& appPath) {
    const std::string path = joinPath(appPath, libraryFileName());
    auto library = std::make_unique<SharedLibrary>();
    if (!library->open(path)) {
        diag::line("HidDfuLibrary: cannot load " + path + ": " + library->error());
        return std::make_unique<UnavailableHidDfu>(HIDDFU_ERROR_NO_LIBRARY);
    }
    const auto entry = reinterpret_cast<CorvaneHidDfuEntry>(library->symbol(CORVANE_HIDDFU_ENTRY_NAME));
    const CorvaneHidDfuApi* api = entry ? entry() : nullptr;
    // On this failure return and the next, library goes out of scope and unloads the file, so api
    // must not be kept beyond them.
    if (!usable(api)) {
        diag::line("HidDfuLibrary: " + path + " has no usable " CORVANE_HIDDFU_ENTRY_NAME " table");
        return std::make_unique<UnavailableHidDfu>(HIDDFU_ERROR_BAD_LIBRARY);
    }
    void* handle = api->create(appPath.c_str());
    if (!handle) {
        diag::line("HidDfuLibrary: " + path + " could not create its object");
        return std::make_unique<UnavailableHidDfu>(HIDDFU_ERROR_BAD_LIBRARY);
    }
    return std::make_unique<PluginHidDfu>(std::move(library), api, handle);
}

int mapConnectCode(int code) {
    if (code == HIDDFU_ERROR_NONE || code > 101) return code;
    // Widened before negating, because -INT_MIN does not fit an int. For example -5 becomes 1005
    // and 101 becomes 1101, both above 101 and so failures; a sum too large for int is capped at
    // INT_MAX.
    const long long magnitude = code < 0 ? -static_cast<long long>(code) : code;
    return static_cast<int>(std::min<long long>(HIDDFU_ERROR_CONNECT_BASE + magnitude, INT_MAX));
}

// Negating only positive values cannot overflow. A code of 5 becomes -5, reported as 101 + 5 =
// 106, a failure; left at 5 it would be reported as 96 and read as progress.
int mapTransferCode(int code) { return code > 0 ? -code : code; }

// No lower bound here: -1 stays -1 and is reported as 102, a failure, where 0 would look like a
// transfer that has not moved yet.
int mapProgress(int value) { return std::min(value, 100); }

}  // namespace corvane

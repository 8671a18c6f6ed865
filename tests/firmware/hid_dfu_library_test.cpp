/*
 * Runs the firmware upgrade worker against a real shared library loaded from disk and checks the
 * states it reports and the calls the library received. A fixture test fills a script, hands it to
 * the library through the test's own handle, lets a worker load and drive the same file, and then
 * reads the library's record. The suite setup must have copied and opened the library before a
 * script can be set. The remaining tests need no test library: they cover directories without a
 * loadable one and the functions that map codes.
 */
#include "firmware/hid_dfu_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/path_text.h"
#include "firmware/hiddfu_plugin.h"
#include "firmware/wren_dfu_thread.h"
#include "tests/support/queue_poster.h"
#include "tests/firmware/temp_dir.h"
#include "tests/firmware/test_hiddfu_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace corvane {
namespace {

// The test's own handle on the test library, to script it and read its record.
#if defined(_WIN32)
void* openLibrary(const std::filesystem::path& path) { return LoadLibraryW(path.c_str()); }
void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string libraryError() { return "Windows error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW resolves the library's functions while it loads, so an unresolved one makes this call
// fail instead of a later call into the library.
void* openLibrary(const std::filesystem::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
// Call this only straight after a failed load: dlerror() returns null when no error is pending,
// and a std::string cannot be built from null.
std::string libraryError() { return dlerror(); }
#endif

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const DfuTimings kFast{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};

// Runs one whole upgrade and returns the reported states in order of delivery. The callback holds
// reports by reference and may run as late as drain(), so reports is declared outside the worker's
// block. The worker goes out of scope before the queue is drained.
std::vector<int> upgradeWith(HidDfuFactory& factory, const std::string& appDir, const std::string& image) {
    fakes::QueuePoster poster;
    std::vector<int> reports;
    {
        WrenDfuThread worker({appDir, image}, [&](int state) { reports.push_back(state); }, poster, factory, kFast);
        worker.start();
    }
    poster.drain();
    return reports;
}

// The test library laid into an application directory under the production
// name; the directory's name is not ASCII, as an install folder under a
// user's name may be. The test holds the library loaded too, to script it and
// read what it was told; the loader's own load of the same file shares that
// state.
class HidDfuLibraryTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one copy of the library and one handle. A
    // failed ASSERT returns at once, which keeps the symbol lookups from running on a null handle.
    static void SetUpTestSuite() {
        appDir_ = std::make_unique<fakes::TempDir>("corvane-hiddfu-J\xc3\xb6rg-\xe6\x97\xa5\xe6\x9c\xac");
        const std::filesystem::path path = appDir_->path() / HidDfuLibrary::libraryFileName();
        std::filesystem::copy_file(pathFromUtf8(CORVANE_TEST_PLUGIN), path);
        handle_ = openLibrary(path);
        ASSERT_NE(handle_, nullptr) << libraryError();
        configure_ = reinterpret_cast<TestHidDfuConfigure>(librarySymbol(handle_, "corvane_test_hiddfu_configure"));
        record_ = reinterpret_cast<TestHidDfuGetRecord>(librarySymbol(handle_, "corvane_test_hiddfu_record"));
        ASSERT_NE(configure_, nullptr);
        ASSERT_NE(record_, nullptr);
    }
    static void TearDownTestSuite() {
        // The library is closed before its directory is removed, because Windows does not delete a
        // library file that is still loaded. The handle is null when the setup failed to open it.
        if (handle_) closeLibrary(handle_);
        handle_ = nullptr;
        appDir_.reset();
    }

    static TestHidDfuScript script() {
        // The braces zero every field, so a script starts with no progress values and with zero,
        // meaning success, for each result. Tests then set only what they want to differ.
        TestHidDfuScript s{};
        s.abi_version = CORVANE_HIDDFU_ABI_VERSION;
        return s;
    }
    std::vector<int> upgrade(const TestHidDfuScript& s) {
        // The script must be in place before the worker starts, since the library acts on it
        // during the run.
        configure_(&s);
        HidDfuLibrary library;
        return upgradeWith(library, appDir_->str(), "/fw/img_2.1.6.bin");
    }

    static std::unique_ptr<fakes::TempDir> appDir_;
    static void* handle_;
    static TestHidDfuConfigure configure_;
    static TestHidDfuGetRecord record_;
};

std::unique_ptr<fakes::TempDir> HidDfuLibraryTest::appDir_;
void* HidDfuLibraryTest::handle_ = nullptr;
TestHidDfuConfigure HidDfuLibraryTest::configure_ = nullptr;
TestHidDfuGetRecord HidDfuLibraryTest::record_ = nullptr;

TEST_F(HidDfuLibraryTest, WorkerDrivesTheLoadedLibrary) {
    TestHidDfuScript s = script();
    s.progress[0] = 0;
    s.progress[1] = 50;
    s.progress_count = 2;
    diag::Recorder recorder;

    // 0 and 50 come from the script. 100 and the final 101 follow because the result and the
    // disconnect code are both zero.
    EXPECT_THAT(upgrade(s), ElementsAre(0, 50, 100, 101));

    const TestHidDfuRecord& r = *record_();
    EXPECT_EQ(r.app_dir, appDir_->str());
    EXPECT_STREQ(r.path, "/fw/img_2.1.6.bin");
    EXPECT_EQ(r.vid, 0x0A12u);
    EXPECT_EQ(r.pid, 0x4007u);
    EXPECT_EQ(r.usage, 1u);
    EXPECT_EQ(r.usage_page, 0xFF00u);
    // One instance is created, and it is also destroyed by the time the upgrade returns.
    EXPECT_EQ(r.created, 1);
    EXPECT_EQ(r.destroyed, 1);
    EXPECT_EQ(r.disconnects, 1);
    EXPECT_TRUE(recorder.lines().empty());
}

// Codes that break the scheme still reach the window as failures.
TEST_F(HidDfuLibraryTest, LibraryCodesAreMappedOntoTheScheme) {
    struct Case {
        const char* name;
        int connect, upgrade, result, disconnect;
        std::vector<int> progress;
        std::vector<int> reports;
    };
    // Connect codes up to 101 would look like progress or success, so 5 becomes 1005 and -7
    // becomes 1007, while 250 is already clear of that range. Later failures are reported as 101
    // plus the size of the code: start code 4 gives 105, and result -2 gives 103 after the 100.
    // Progress 150 is capped and gives a single 100. Progress -5 gives 106 and ends the run, so
    // the 150 behind it is not reported.
    const Case cases[] = {
        {"connect code within progress range", 5, 0, 0, 0, {}, {1005}},
        {"negative connect code", -7, 0, 0, 0, {}, {1007}},
        {"connect code above 101 kept", 250, 0, 0, 0, {}, {250}},
        {"positive start code", 0, 4, 0, 0, {}, {105}},
        {"positive result code", 0, 0, 3, 0, {}, {100, 104}},
        {"negative result code", 0, 0, -2, 0, {}, {100, 103}},
        {"positive disconnect code", 0, 0, 0, 4, {}, {100, 105}},
        {"progress above 100", 0, 0, 0, 0, {150}, {100, 101}},
        {"negative progress a failure", 0, 0, 0, 0, {20, -5, 150}, {20, 106}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHidDfuScript s = script();
        s.connect_result = c.connect;
        s.upgrade_result = c.upgrade;
        s.result = c.result;
        s.disconnect_result = c.disconnect;
        // progress_count starts at zero and serves as the write index, so it ends as the number of
        // values. A longer row must still fit the script's array.
        for (int p : c.progress) s.progress[s.progress_count++] = p;
        EXPECT_THAT(upgrade(s), ElementsAreArray(c.reports));
        // Holds for the failing rows too: an instance is destroyed even when connecting or
        // starting fails.
        EXPECT_EQ(record_()->destroyed, record_()->created);
    }
}

TEST_F(HidDfuLibraryTest, UnusableLibraryFailsTheConnection) {
    struct Case {
        const char* name;
        uint32_t abi;
        int nullEntry;
        int createFails;
    };
    // Each row spoils one thing and leaves the rest valid, so the failure can be put down to that
    // one cause.
    const Case cases[] = {
        {"other ABI version", CORVANE_HIDDFU_ABI_VERSION + 1, 0, 0},
        {"empty table entry", CORVANE_HIDDFU_ABI_VERSION, 1, 0},
        {"create fails", CORVANE_HIDDFU_ABI_VERSION, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHidDfuScript s = script();
        s.abi_version = c.abi;
        s.null_get_result = c.nullEntry;
        s.create_fails = c.createFails;
        diag::Recorder recorder;
        EXPECT_THAT(upgrade(s), ElementsAre(HIDDFU_ERROR_BAD_LIBRARY));
        // The library is turned down before its connect function is called.
        EXPECT_EQ(record_()->connects, 0);
        // An ASSERT, because the next line reads the first element.
        ASSERT_EQ(recorder.lines().size(), 1u);
        EXPECT_THAT(recorder.lines()[0], HasSubstr("HidDfuLibrary: "));
    }
}

TEST(HidDfuLibraryMissingTest, NoLoadableLibraryFailsTheConnectionWithNoLibrary) {
    fakes::TempDir empty("corvane-nolib");
    fakes::TempDir garbage("corvane-badlib");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the loader opens the file.
    std::ofstream(garbage.path() / HidDfuLibrary::libraryFileName()) << "not a shared library";

    for (const fakes::TempDir* dir : {&empty, &garbage}) {
        SCOPED_TRACE(dir->str());
        diag::Recorder recorder;
        HidDfuLibrary library;
        // create() hands back a usable object even when nothing could be loaded. The error only
        // appears as the connect code, and the worker below reports it unchanged.
        EXPECT_EQ(library.create(dir->str())->hidDfuConnect(0x0A12, 0x4007, 1, 0xFF00).first,
                  HIDDFU_ERROR_NO_LIBRARY);
        EXPECT_THAT(upgradeWith(library, dir->str(), "/fw/img.bin"), ElementsAre(HIDDFU_ERROR_NO_LIBRARY));
        // The library is asked to load twice in this pass, so only the first line is checked and
        // no exact count is required.
        ASSERT_FALSE(recorder.lines().empty());
        EXPECT_THAT(recorder.lines()[0], HasSubstr("HidDfuLibrary: cannot load " + dir->str()));
    }
}

TEST(HidDfuLibraryCodesTest, MappingKeepsEveryFailureAFailure) {
    EXPECT_EQ(mapConnectCode(0), 0);
    EXPECT_EQ(mapConnectCode(101), HIDDFU_ERROR_CONNECT_BASE + 101);
    EXPECT_EQ(mapConnectCode(102), 102);
    // INT_MIN has no positive counterpart in an int, so its size is cut to INT_MAX instead of
    // overflowing.
    EXPECT_EQ(mapConnectCode(INT_MIN), INT_MAX);
    EXPECT_EQ(mapTransferCode(0), 0);
    // Transfer failures are made negative: a positive code changes sign, and INT_MIN, negative
    // already, stays as it is.
    EXPECT_EQ(mapTransferCode(INT_MAX), -INT_MAX);
    EXPECT_EQ(mapTransferCode(INT_MIN), INT_MIN);
    EXPECT_EQ(mapProgress(101), 100);
    EXPECT_EQ(mapProgress(0), 0);
    EXPECT_EQ(mapProgress(-1), -1);  // a failure, not progress
}

}  // namespace
}  // namespace corvane

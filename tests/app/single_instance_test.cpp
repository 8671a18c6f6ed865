// One Corvane per user (POSIX): the lock and the socket in a directory of the
// test's own, later starts handing over, a crashed instance, peers that are
// not later starts, and where the lock may live.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/posix_single_instance.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = InstanceClaim::Outcome;

// A fresh directory of this user's, closed to others, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corvane-instance-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The requests an instance has taken, in order.
class Requests {
public:
    std::function<void(const ShowRequest&)> sink() {
        return [this](const ShowRequest& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_.push_back(r.startupId);
            tokens_.push_back(r.activationToken);
        };
    }
    std::vector<std::string> ids() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_;
    }
    std::vector<std::string> tokens() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tokens_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> ids_;
    std::vector<std::string> tokens_;
};

InstanceClaim claim(const TempDir& dir, const std::string& startupId = {}, std::chrono::milliseconds patience = 20s) {
    return claimInstanceIn(dir.path(), ShowRequest{startupId}, patience);
}

TEST(SingleInstance, LaterStartsHandTheirRequestsToTheFirst) {
    TempDir dir;
    InstanceClaim first = claim(dir);
    ASSERT_EQ(first.outcome, Outcome::First) << first.detail;
    Requests taken;
    first.instance->listen(taken.sink());

    EXPECT_EQ(claim(dir, "corvane-launch-1_TIME4242").outcome, Outcome::HandedOver);
    const InstanceClaim later = claim(dir);
    EXPECT_EQ(later.outcome, Outcome::HandedOver);
    EXPECT_EQ(later.instance, nullptr);
    // A Wayland start hands on its activation token, with or without a start-up id.
    EXPECT_EQ(claimInstanceIn(dir.path(), ShowRequest{"launch-2", "0f3a9c"}, 20s).outcome, Outcome::HandedOver);
    EXPECT_EQ(claimInstanceIn(dir.path(), ShowRequest{"", "kwin-77"}, 20s).outcome, Outcome::HandedOver);
    EXPECT_EQ(claimInstanceIn(dir.path(), ShowRequest{"", "with blank"}, 20s).outcome, Outcome::HandedOver);
    EXPECT_EQ(taken.ids(), (std::vector<std::string>{"corvane-launch-1_TIME4242", "", "launch-2", "", ""}));
    EXPECT_EQ(taken.tokens(), (std::vector<std::string>{"", "", "0f3a9c", "kwin-77", ""}));
}

// A process that dies holding the lock, however it dies, leaves its lock file
// and socket behind, but not the lock: the next start is the first again. What
// the file holds (here a live process's number) does not matter.
TEST(SingleInstance, CrashedInstanceDoesNotBlockTheNextStart) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        InstanceClaim held = claim(dir);
        if (held.outcome != Outcome::First) ::_exit(1);
        held.instance->listen([](const ShowRequest&) {});
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(fs::exists(dir.path() / "corvane.lock"));
    ASSERT_TRUE(fs::exists(dir.path() / "corvane.sock"));
    std::ofstream(dir.path() / "corvane.lock") << ::getppid() << "\n";

    InstanceClaim next = claim(dir, {}, 2s);
    ASSERT_EQ(next.outcome, Outcome::First) << next.detail;
    Requests taken;
    next.instance->listen(taken.sink());
    EXPECT_EQ(claim(dir, "after-the-crash").outcome, Outcome::HandedOver);
    EXPECT_EQ(taken.ids(), std::vector<std::string>{"after-the-crash"});
}

TEST(SingleInstance, EndedInstanceLetsTheNextStartBeFirst) {
    TempDir dir;
    InstanceClaim first = claim(dir);
    ASSERT_EQ(first.outcome, Outcome::First);
    first.instance->listen([](const ShowRequest&) {});
    first.instance.reset();
    EXPECT_FALSE(fs::exists(dir.path() / "corvane.sock"));
    EXPECT_EQ(claim(dir, {}, 2s).outcome, Outcome::First);
}

// The running instance takes the lock before it builds its window and
// listens only after: a request made meanwhile waits for it, within the
// later start's patience; past it, the later start gives up without
// becoming a second instance, and its request is dropped.
TEST(SingleInstance, RequestWaitsForTheFirstToListenWithinThePatience) {
    TempDir dir;
    InstanceClaim first = claim(dir);
    ASSERT_EQ(first.outcome, Outcome::First);

    const InstanceClaim impatient = claim(dir, {}, 200ms);
    EXPECT_EQ(impatient.outcome, Outcome::NoAnswer);
    EXPECT_NE(impatient.detail.find("did not answer within 200 ms"), std::string::npos) << impatient.detail;

    auto patient = std::async(std::launch::async, [&] { return claim(dir, "waited").outcome; });
    EXPECT_EQ(patient.wait_for(300ms), std::future_status::timeout);
    Requests taken;
    first.instance->listen(taken.sink());
    EXPECT_EQ(patient.get(), Outcome::HandedOver);
    EXPECT_EQ(taken.ids(), std::vector<std::string>{"waited"});
}

// Connects to the instance's socket, sends `bytes` and returns what comes back before the peer closes.
std::string talk(const TempDir& dir, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "corvane.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        if (!bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// Whatever else comes over the socket shows nothing and does not stop the
// instance from taking the next request.
TEST(SingleInstance, WhatIsNotARequestIsIgnored) {
    TempDir dir;
    InstanceClaim first = claim(dir);
    ASSERT_EQ(first.outcome, Outcome::First);
    Requests taken;
    first.instance->listen(taken.sink());
    const struct {
        const char* what;
        std::string bytes;
        std::string reply;
    } cases[] = {
        {"nothing", "", ""},
        {"another command", "quit\n", ""},
        {"no line end", "show", ""},
        {"an endless line", std::string(4096, 's'), ""},
        {"binary", std::string("\xff\x00show\n", 7), ""},
        {"an id with a control character", "show a\tb\n", "shown\n"},
        {"an id with a blank", "show a b\n", "shown\n"},
        {"a request", "show launch-7\n", "shown\n"},
        {"a token with a control character", "show launch-8 xdg-activation-token=a\tb\n", "shown\n"},
        {"a token glued to the id", "show launch-9xdg-activation-token=c\n", "shown\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(talk(dir, c.bytes), c.reply);
    }
    EXPECT_EQ(taken.ids(), (std::vector<std::string>{"", "", "launch-7", "launch-8", "launch-9xdg-activation-token=c"}));
    EXPECT_EQ(taken.tokens(), (std::vector<std::string>{"", "", "", "", ""}));
}

TEST(SingleInstance, StartupIdsArePrintableAsciiOrNothing) {
    EXPECT_EQ(cleanStartupId("gnome-shell-1234-host-corvane-0_TIME10"), "gnome-shell-1234-host-corvane-0_TIME10");
    EXPECT_EQ(cleanStartupId("with blank"), "");
    EXPECT_EQ(cleanStartupId("line\nend"), "");
    EXPECT_EQ(cleanStartupId("\xc3\xa9"), "");
    EXPECT_EQ(cleanStartupId(std::string(201, 'x')), "");
    EXPECT_EQ(cleanStartupId(std::string(200, 'x')), std::string(200, 'x'));
}

// The lock lives in the runtime directory when that is a private one of the
// user's, else in a private directory of the user's under the fallback base;
// a place others could have prepared is never used.
TEST(SingleInstance, LockLivesOnlyInAPrivateDirectoryOfTheUsers) {
    TempDir base;
    const fs::path runtime = base.path() / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const fs::path open = base.path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    const fs::path fallback = base.path() / ("corvane-" + std::to_string(::geteuid()));

    EXPECT_EQ(instanceDirectory(runtime.c_str(), base.path()), runtime);
    EXPECT_FALSE(fs::exists(fallback));
    const struct {
        const char* what;
        const char* runtimeDir;
    } toFallback[] = {
        {"unset", nullptr}, {"relative", "run"}, {"open to others", open.c_str()}, {"missing", "/nonexistent"}};
    for (const auto& c : toFallback) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(instanceDirectory(c.runtimeDir, base.path()), fallback);
        struct stat st {};
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    fs::remove(fallback);
    ::chmod(open.c_str(), 0777);
    fs::create_directory_symlink(runtime, fallback);  // a link to a private directory is not one
    EXPECT_EQ(instanceDirectory(nullptr, base.path()), std::nullopt);
    fs::remove(fallback);
    fs::create_directory(fallback);
    ::chmod(fallback.c_str(), 0777);
    EXPECT_EQ(instanceDirectory(nullptr, base.path()), std::nullopt);
}

}  // namespace
}  // namespace corvane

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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "channel/posix_single_instance.h"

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
    return claimInstanceIn(dir.path(), ShowRequest{startupId, {}}, patience);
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
        {"a line of 513 bytes", "show " + std::string(508, 'x') + "\n", ""},
        {"a line of 512 bytes, its id too long to keep", "show " + std::string(507, 'x') + "\n", "shown\n"},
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
    EXPECT_EQ(taken.ids(),
              (std::vector<std::string>{"", "", "", "launch-7", "launch-8", "launch-9xdg-activation-token=c"}));
    EXPECT_EQ(taken.tokens(), (std::vector<std::string>{"", "", "", "", "", ""}));
}

// A start-up id that the running instance could not take as it is (too long
// for its request line, or holding a line end) is dropped before it is sent:
// the hand-over still succeeds.
TEST(SingleInstance, LaterStartDropsAStartupIdItCannotSendWhole) {
    TempDir dir;
    InstanceClaim first = claim(dir);
    ASSERT_EQ(first.outcome, Outcome::First);
    Requests taken;
    first.instance->listen(taken.sink());
    for (const std::string& id : {std::string(600, 'x'), std::string("launch-1\nshow other")}) {
        const InstanceClaim later = claim(dir, id, 5s);
        EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.detail;
    }
    EXPECT_EQ(taken.ids(), (std::vector<std::string>{"", ""}));
}

// Peers that connect and say nothing hold up neither a later start that comes
// after them nor the end of the running instance.
TEST(SingleInstance, SilentPeersHoldUpNoOneElse) {
    TempDir dir;
    InstanceClaim first = claim(dir);
    ASSERT_EQ(first.outcome, Outcome::First);
    Requests taken;
    first.instance->listen(taken.sink());
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir.path() / "corvane.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        silent.push_back(fd);
    }
    // Each would hold a server that serves one peer at a time for its 2 s.
    const InstanceClaim later = claim(dir, "behind-the-silent", 1s);
    EXPECT_EQ(later.outcome, Outcome::HandedOver) << later.detail;
    EXPECT_EQ(taken.ids(), std::vector<std::string>{"behind-the-silent"});
    auto ended = std::async(std::launch::async, [&] { first.instance.reset(); });
    EXPECT_EQ(ended.wait_for(1s), std::future_status::ready);
    ended.wait();
    for (const int fd : silent) ::close(fd);
}

// The running instance hears only its own user: a peer of another user (a
// process that has dropped to nobody before it connects) is not answered
// and shows nothing. Needs root to drop to another user.
TEST(SingleInstance, PeerOfAnotherUserIsNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
    TempDir dir;
    InstanceClaim first = claim(dir);
    ASSERT_EQ(first.outcome, Outcome::First);
    Requests taken;
    std::atomic<int> clientRequests{0};
    first.instance->listen(taken.sink(), [&](const ChannelRequest&, std::shared_ptr<ChannelReply> reply) {
        ++clientRequests;
        reply->send("{}");
        reply->finish();
    });
    // Only the peer's user stands in its way, not the directory's or the socket's modes.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod((dir.path() / "corvane.sock").c_str(), 0777);

    int reply[2];
    ASSERT_EQ(::pipe(reply), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(reply[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::alarm(10);
        ::signal(SIGPIPE, SIG_IGN);  // the instance may close before the request is written
        const std::string answer =
            talk(dir, "show from-nobody\n") + talk(dir, "{\"corvane\":1,\"op\":\"status\"}\n");
        (void)!::write(reply[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(reply[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char buffer[64];
    const ssize_t n = ::read(reply[0], buffer, sizeof buffer);
    ::close(reply[0]);
    EXPECT_EQ(n, 0) << std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    // The same request from this user is heard.
    EXPECT_EQ(talk(dir, "show from-the-user\n"), "shown\n");
    EXPECT_EQ(taken.ids(), std::vector<std::string>{"from-the-user"});
    EXPECT_EQ(clientRequests, 0);
    EXPECT_EQ(talk(dir, "{\"corvane\":1,\"op\":\"status\"}\n"), "{}\n");
    EXPECT_EQ(clientRequests, 1);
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
// user's, else in a private directory in the user's cache directory (made if
// missing); a place others could have prepared is never used.
TEST(SingleInstance, LockLivesOnlyInAPrivateDirectoryOfTheUsers) {
    TempDir base;
    const fs::path runtime = base.path() / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const fs::path open = base.path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    const fs::path cache = base.path() / "home" / ".cache";
    fs::create_directory(base.path() / "home");
    const fs::path fallback = cache / "corvane";

    EXPECT_EQ(instanceDirectory(runtime.c_str(), cache), runtime);
    EXPECT_FALSE(fs::exists(cache));
    const struct {
        const char* what;
        const char* runtimeDir;
    } toFallback[] = {
        {"unset", nullptr}, {"relative", "run"}, {"open to others", open.c_str()}, {"missing", "/nonexistent"}};
    for (const auto& c : toFallback) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(instanceDirectory(c.runtimeDir, cache), fallback);
        struct stat st {};
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(instanceDirectory(nullptr, std::nullopt), std::nullopt);

    fs::remove(fallback);
    fs::create_directory_symlink(runtime, fallback);  // a link to a private directory is not one
    EXPECT_EQ(instanceDirectory(nullptr, cache), std::nullopt);
    fs::remove(fallback);
    fs::create_directory(fallback);
    ::chmod(fallback.c_str(), 0777);
    EXPECT_EQ(instanceDirectory(nullptr, cache), std::nullopt);

    EXPECT_EQ(userCacheDirectory("/c", "/h"), fs::path("/c"));
    EXPECT_EQ(userCacheDirectory("relative", "/h"), fs::path("/h/.cache"));
    EXPECT_EQ(userCacheDirectory(nullptr, "/h"), fs::path("/h/.cache"));
    EXPECT_EQ(userCacheDirectory(nullptr, "h"), std::nullopt);
    EXPECT_EQ(userCacheDirectory(nullptr, nullptr), std::nullopt);
}

}  // namespace
}  // namespace corvane

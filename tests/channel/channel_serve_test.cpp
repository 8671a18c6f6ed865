// The running instance's side of corvanectl's requests: answers streamed to
// each client as they come, refused requests, and clients that stall or go.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/channel_client.h"
#include "channel/channel_lines.h"
#include "channel/posix_single_instance.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServedInstance : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-serve-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        InstanceClaim claim = claimInstanceIn(dir_, ShowRequest{}, 5s);
        ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::First) << claim.detail;
        instance_ = std::move(claim.instance);
    }
    void TearDown() override {
        instance_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Handles every request with `handler`, keeping the replies.
    void serve(std::function<void(const ChannelRequest&, ChannelReply&)> handler) {
        instance_->listen([](const ShowRequest&) {},
                          [this, handler](const ChannelRequest& request, std::shared_ptr<ChannelReply> reply) {
                              {
                                  std::lock_guard<std::mutex> lock(mutex_);
                                  replies_.push_back(reply);
                                  requests_.push_back(request);
                              }
                              taken_.notify_all();
                              handler(request, *reply);
                          });
    }

    std::shared_ptr<ChannelReply> waitForReply(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!taken_.wait_for(lock, 5s, [&] { return replies_.size() >= n; })) return nullptr;
        return replies_[n - 1];
    }

    std::size_t requestCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }

    // A raw connection that writes `bytes` and returns the socket.
    int rawClient(const std::string& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir_ / "corvane.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A read the instance never answers fails the test in seconds, not by hanging;
        // so does a write it never takes.
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The instance may refuse a line before it has read all of it (one too
        // long) and close: what it never took is not written, and the first
        // bytes must have gone.
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        EXPECT_TRUE(sent == bytes.size() || sent > 1024) << sent << " of " << bytes.size() << " bytes written";
        return fd;
    }

    // Everything `fd` gives until its end.
    static std::string readAll(int fd) {
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    ChannelAnswer answer(const std::string& text) {
        ChannelAnswer a;
        a.log = text;
        return a;
    }

    fs::path dir_;
    std::unique_ptr<RunningInstance> instance_;
    std::mutex mutex_;
    std::condition_variable taken_;
    std::vector<std::shared_ptr<ChannelReply>> replies_;
    std::vector<ChannelRequest> requests_;
};

TEST_F(ServedInstance, AnswersReachTheClientInOrderUntilTheLast) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    auto client = connectToCorvaneIn(dir_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(ChannelRequest{ChannelRequest::Op::Log, {}}, Clock::now() + 2s));
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    // From another thread, as the window's thread answers.
    std::thread answering([&] {
        for (const char* line : {"first", "second", "third"}) {
            EXPECT_TRUE(reply->send(channelAnswerLine(answer(line)).substr(0, channelAnswerLine(answer(line)).size() - 1)));
        }
        reply->finish();
    });
    std::vector<std::string> got;
    ChannelAnswer a;
    ChannelClient::Read read;
    while ((read = client->next(a, Clock::now() + 5s)) == ChannelClient::Read::Answer) got.push_back(a.log.value_or(""));
    answering.join();
    EXPECT_EQ(read, ChannelClient::Read::Closed);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(reply->send("late"));
}

// A request that arrives in pieces is put together (a short piece kept
// between two reads once came out empty).
TEST_F(ServedInstance, RequestInPiecesIsTaken) {
    serve([](const ChannelRequest&, ChannelReply& reply) {
        reply.send("{}");
        reply.finish();
    });
    const int fd = rawClient("{\"corvane\":1,");
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::write(fd, "\"op\":\"watch\"}\n", 15), 15);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(text, "{}\n");
    ASSERT_EQ(requestCount(), 1u);
    EXPECT_EQ(requests_[0].op, ChannelRequest::Op::Watch);
}

// Every request line gets an answer, a refused one its reason: what the
// reader does not know, and lines whose framing is wrong (too long, begun with
// a byte-order mark or a blank, input ended before the line end, a member
// named twice). None reaches the handler.
TEST_F(ServedInstance, RefusedRequestsGetTheirReasonAndReachNoHandler) {
    serve([](const ChannelRequest&, ChannelReply& reply) { reply.finish(); });
    const std::string status = R"({"corvane":1,"op":"status"})";
    const struct {
        const char* what;
        std::string bytes;
        bool endInput;  // the client shuts its writing end after the bytes
        std::string why;
    } cases[] = {
        {"unknown operation", "{\"corvane\":1,\"op\":\"reboot\"}\n", false, "unknown operation"},
        {"no JSON", "{nonsense\n", false, "the request is not a JSON object"},
        {"1,025 bytes", R"({"corvane":1,"op":"status","x":")" + std::string(1025 - 32, 'x') + "\"}\n", false,
         "the request is longer than 1024 bytes"},
        {"far too long", R"({"corvane":1,"op":"status","x":")" + std::string(64 * 1024, 'x'),
         false, "the request is longer than 1024 bytes"},
        {"a byte-order mark", "\xEF\xBB\xBF" + status + "\n", false, "the request begins with a byte-order mark"},
        {"a leading blank", " " + status + "\n", false, "the request begins with a blank"},
        {"a leading tab", "\t" + status + "\n", false, "the request begins with a blank"},
        {"no line end at the end of input", status, true, "the request does not end with a line end"},
        {"a member named twice", R"({"corvane":1,"op":"status","op":"log"})" "\n", false,
         "the request names \"op\" twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = rawClient(c.bytes);
        if (c.endInput) ::shutdown(fd, SHUT_WR);
        const std::string text = readAll(fd);
        ::close(fd);
        auto answer = parseChannelAnswer(text.substr(0, text.find('\n')));
        ASSERT_TRUE(answer) << text;
        EXPECT_EQ(answer->exitCode, CHANNEL_BAD_REQUEST);
        EXPECT_EQ(answer->error, c.why);
    }
    EXPECT_EQ(requestCount(), 0u);
}

// A client that never reads is let go once its answers pile up: its reply
// says so, and another client is answered all the while.
TEST_F(ServedInstance, ClientThatReadsNothingIsLetGoWithoutHoldingUpOthers) {
    serve([](const ChannelRequest& request, ChannelReply& reply) {
        if (request.op == ChannelRequest::Op::Status) {
            reply.send(R"({"corvane":1,"ok":true,"exit_code":0,"error":null,"status":null,"field":null,"log":"here"})");
            reply.finish();
        }
    });
    const int stalled = rawClient("{\"corvane\":1,\"op\":\"watch\"}\n");
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    const std::string chunk(16 * 1024, 'w');
    int sent = 0;
    while (sent < 1000 && reply->send(chunk)) ++sent;
    EXPECT_LT(sent, 1000);
    EXPECT_TRUE(reply->gone());

    auto other = connectToCorvaneIn(dir_);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->send(ChannelRequest{}, Clock::now() + 2s));
    ChannelAnswer a;
    ASSERT_EQ(other->next(a, Clock::now() + 5s), ChannelClient::Read::Answer);
    EXPECT_EQ(a.log, "here");
    ::close(stalled);
}

TEST_F(ServedInstance, ClientThatLeavesIsSeenGone) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    const int fd = rawClient("{\"corvane\":1,\"op\":\"watch\"}\n");
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    ::shutdown(fd, SHUT_WR);  // done writing is not gone: answers still reach it
    EXPECT_TRUE(reply->send(R"({"x":1})"));
    char buffer[64];
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 8);
    ::close(fd);
    const auto until = Clock::now() + 5s;
    while (!reply->gone() && Clock::now() < until) {
        reply->send("{}");  // the instance finds out at the latest when it writes
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reply->gone());
}

// Nothing is written to a client that has closed: the serving thread sees the
// hang-up itself, and does not spin on it.
TEST_F(ServedInstance, ClientThatClosesIsSeenGoneWithNothingWrittenToIt) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    const int fd = rawClient("{\"corvane\":1,\"op\":\"watch\"}\n");
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    ::close(fd);
    const auto until = Clock::now() + 1s;
    while (!reply->gone() && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reply->gone());
}

// finish() from another thread, with nothing queued, wakes the serving
// thread (asleep without a time limit): the client's stream ends at once.
TEST_F(ServedInstance, FinishFromAnotherThreadEndsTheStream) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    auto client = connectToCorvaneIn(dir_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(ChannelRequest{ChannelRequest::Op::Log, {}}, Clock::now() + 2s));
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    std::this_thread::sleep_for(100ms);  // the serving thread has gone back to its wait
    std::thread([&] { reply->finish(); }).join();
    ChannelAnswer a;
    EXPECT_EQ(client->next(a, Clock::now() + 1s), ChannelClient::Read::Closed);
}

// Too many clients at once is no fault of the request: refused (1), not a usage error (2).
TEST_F(ServedInstance, BusyIsARefusalNotAUsageError) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    std::vector<int> watchers;
    for (int i = 0; i < 32; ++i) watchers.push_back(rawClient("{\"corvane\":1,\"op\":\"watch\"}\n"));
    ASSERT_TRUE(waitForReply(32));
    const int fd = rawClient("{\"corvane\":1,\"op\":\"status\"}\n");
    const std::string text = readAll(fd);
    ::close(fd);
    for (int watcher : watchers) ::close(watcher);
    auto answer = parseChannelAnswer(text.substr(0, text.find('\n')));
    ASSERT_TRUE(answer) << text;
    EXPECT_EQ(answer->exitCode, CHANNEL_REFUSED);
    EXPECT_EQ(answer->error, CHANNEL_BUSY);
}

TEST_F(ServedInstance, EndingTheInstanceLetsEveryClientGo) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    auto client = connectToCorvaneIn(dir_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(ChannelRequest{ChannelRequest::Op::Watch, {}}, Clock::now() + 2s));
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    instance_.reset();
    ChannelAnswer a;
    EXPECT_EQ(client->next(a, Clock::now() + 5s), ChannelClient::Read::Closed);
    EXPECT_TRUE(reply->gone());
    EXPECT_FALSE(reply->send("{}"));
    EXPECT_FALSE(connectToCorvaneIn(dir_));  // no one listens any more
}

}  // namespace
}  // namespace corvane

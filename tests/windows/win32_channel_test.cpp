// The running instance's channel on Windows, under Wine: its named pipe,
// served to every client at once; answers streamed from any thread, refused
// requests, clients that stall or go, and the end of the instance. Each test
// is bounded by a watchdog of its own: a wait that never ends fails it.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/win32_channel.h"
#include "channel/win32_channel_server.h"
#include "channel/win32_single_instance.h"
#include "channel/win32_user.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends the whole test program when a test has not ended within its bound.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
                  std::fprintf(stderr, "watchdog: %s.%s has not ended within %lld s\n", test->test_suite_name(),
                               test->name(), static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  TerminateProcess(GetCurrentProcess(), 3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// A pipe name and an instance name of the test's own, so that no running Corvane answers.
std::wstring freshName(const wchar_t* kind) {
    static int counter = 0;
    return std::wstring(kind) + L"Corvane-Test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
}

// A plain client of the pipe: blocking writes and reads of raw bytes (the watchdog bounds them).
class RawClient {
public:
    explicit RawClient(const std::wstring& pipe) {
        for (int tries = 0; tries < 100; ++tries) {
            handle_ = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
            WaitNamedPipeW(pipe.c_str(), 100);
        }
    }
    ~RawClient() { close(); }
    bool connected() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool write(const std::string& bytes) {
        DWORD n = 0;
        return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    }
    // Everything until the server ends the connection.
    std::string readToEnd() {
        std::string text;
        char buffer[512];
        DWORD n = 0;
        while (ReadFile(handle_, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
        return text;
    }
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::string answerText(const std::string& log) {
    ChannelAnswer answer;
    answer.log = log;
    std::string line = channelAnswerLine(answer);
    line.pop_back();  // send() adds the line end
    return line;
}

// The user's one instance under names of the test's own, serving its pipe
// with the handler a test gives; the requests and replies it was handed.
class ServedInstance : public ::testing::Test {
protected:
    void SetUp() override {
        pipe_ = freshName(L"\\\\.\\pipe\\");
        InstanceClaim claim = claimInstanceNamed(freshName(L"Local\\"), {}, 5s, pipe_);
        ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::First) << claim.detail;
        instance_ = std::move(claim.instance);
    }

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

    std::vector<ChannelRequest> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    Watchdog watchdog_{30s};
    std::wstring pipe_;
    std::unique_ptr<RunningInstance> instance_;
    std::mutex mutex_;
    std::condition_variable taken_;
    std::vector<std::shared_ptr<ChannelReply>> replies_;
    std::vector<ChannelRequest> requests_;
};

TEST_F(ServedInstance, AnswersReachTheClientInOrderUntilTheLast) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    auto client = connectToCorvanePipe(pipe_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(ChannelRequest{ChannelRequest::Op::Log, {}}, Clock::now() + 2s));
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    // Nothing yet: the wait ends at its deadline, and what comes later is not lost.
    ChannelAnswer a;
    const auto start = Clock::now();
    EXPECT_EQ(client->next(a, Clock::now() + 300ms), ChannelClient::Read::TimedOut);
    EXPECT_GE(Clock::now() - start, 250ms);
    EXPECT_LT(Clock::now() - start, 3s);
    // From another thread, as the window's thread answers.
    std::thread answering([&] {
        for (const char* line : {"first", "second", "third"}) EXPECT_TRUE(reply->send(answerText(line)));
        reply->finish();
    });
    std::vector<std::string> got;
    ChannelClient::Read read;
    while ((read = client->next(a, Clock::now() + 5s)) == ChannelClient::Read::Answer) got.push_back(a.log.value_or(""));
    answering.join();
    EXPECT_EQ(read, ChannelClient::Read::Closed);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(reply->send("late"));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].op, ChannelRequest::Op::Log);
}

// A request that arrives in pieces is put together.
TEST_F(ServedInstance, RequestInPiecesIsTaken) {
    serve([](const ChannelRequest&, ChannelReply& reply) {
        reply.send("{}");
        reply.finish();
    });
    RawClient client(pipe_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.write("{\"corvane\":1,"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(client.write("\"op\":\"watch\"}\n"));
    EXPECT_EQ(client.readToEnd(), "{}\n");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].op, ChannelRequest::Op::Watch);
}

TEST_F(ServedInstance, RefusedRequestsGetTheirReasonAndReachNoHandler) {
    serve([](const ChannelRequest&, ChannelReply& reply) { reply.finish(); });
    const std::string tooLong = "{\"corvane\":1,\"op\":\"status\",\"x\":\"" + std::string(2000, 'x') + "\"}\n";
    for (const std::string& bytes : {std::string("{\"corvane\":1,\"op\":\"reboot\"}\n"), std::string("{nonsense\n"),
                                    std::string("{\"corvane\":2,\"op\":\"status\"}\n"), tooLong}) {
        SCOPED_TRACE(bytes.substr(0, 40));
        RawClient client(pipe_);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write(bytes));
        const std::string text = client.readToEnd();
        // Every line gets its answer, one too long too (never a silent close).
        auto answer = parseChannelAnswer(text.substr(0, text.find('\n')));
        ASSERT_TRUE(answer) << text;
        EXPECT_EQ(answer->exitCode, CHANNEL_BAD_REQUEST);
        if (bytes.size() > MAX_REQUEST_BYTES) {
            EXPECT_EQ(answer->error, "the request is longer than 1024 bytes");
        } else {
            EXPECT_FALSE(answer->error.empty());
        }
    }
    EXPECT_TRUE(requests().empty());
}

// A client that connects and says nothing is let go after its time; others are served meanwhile.
TEST_F(ServedInstance, SilentClientIsLetGoWithoutHoldingUpOthers) {
    serve([](const ChannelRequest&, ChannelReply& reply) {
        reply.send(answerText("here"));
        reply.finish();
    });
    RawClient silent(pipe_);
    ASSERT_TRUE(silent.connected());
    auto other = connectToCorvanePipe(pipe_);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->send(ChannelRequest{}, Clock::now() + 2s));
    ChannelAnswer a;
    ASSERT_EQ(other->next(a, Clock::now() + 1s), ChannelClient::Read::Answer);
    EXPECT_EQ(a.log, "here");
    const auto start = Clock::now();
    EXPECT_EQ(silent.readToEnd(), "");
    EXPECT_LT(Clock::now() - start, 5s);
}

// A client that never reads is let go once its answers pile up: its reply
// says so, and another client is answered all the while.
TEST_F(ServedInstance, ClientThatReadsNothingIsLetGoWithoutHoldingUpOthers) {
    serve([](const ChannelRequest& request, ChannelReply& reply) {
        if (request.op == ChannelRequest::Op::Status) {
            reply.send(answerText("here"));
            reply.finish();
        }
    });
    RawClient stalled(pipe_);
    ASSERT_TRUE(stalled.connected());
    ASSERT_TRUE(stalled.write("{\"corvane\":1,\"op\":\"watch\"}\n"));
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    const std::string chunk(16 * 1024, 'w');
    int sent = 0;
    while (sent < 1000 && reply->send(chunk)) ++sent;
    EXPECT_LT(sent, 1000);
    EXPECT_TRUE(reply->gone());

    auto other = connectToCorvanePipe(pipe_);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->send(ChannelRequest{}, Clock::now() + 2s));
    ChannelAnswer a;
    ASSERT_EQ(other->next(a, Clock::now() + 5s), ChannelClient::Read::Answer);
    EXPECT_EQ(a.log, "here");
}

TEST_F(ServedInstance, ClientThatLeavesIsSeenGone) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    auto client = connectToCorvanePipe(pipe_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(ChannelRequest{ChannelRequest::Op::Watch, {}}, Clock::now() + 2s));
    auto reply = waitForReply(1);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->send(answerText("one")));
    ChannelAnswer a;
    ASSERT_EQ(client->next(a, Clock::now() + 5s), ChannelClient::Read::Answer);
    EXPECT_FALSE(reply->gone());
    client.reset();
    // Seen without a write: the instance's read on the connection ends.
    const auto until = Clock::now() + 5s;
    while (!reply->gone() && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reply->gone());
    EXPECT_FALSE(reply->send(answerText("two")));
}

TEST_F(ServedInstance, EndingTheInstanceLetsEveryClientGo) {
    serve([](const ChannelRequest&, ChannelReply&) {});
    std::vector<std::unique_ptr<ChannelClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectToCorvanePipe(pipe_));
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(clients.back()->send(ChannelRequest{ChannelRequest::Op::Watch, {}}, Clock::now() + 2s));
    }
    ASSERT_TRUE(waitForReply(3));
    RawClient waiting(pipe_);  // connected, its request not yet sent
    ASSERT_TRUE(waiting.connected());
    instance_.reset();
    for (auto& client : clients) {
        ChannelAnswer a;
        EXPECT_EQ(client->next(a, Clock::now() + 5s), ChannelClient::Read::Closed);
    }
    EXPECT_EQ(waiting.readToEnd(), "");
    for (const auto& reply : replies_) {
        EXPECT_TRUE(reply->gone());
        EXPECT_FALSE(reply->send("{}"));
    }
    EXPECT_FALSE(connectToCorvanePipe(pipe_));  // no one serves it any more
}

// Requests made before the instance listens wait for it; without a handler they are refused.
TEST(Win32Channel, RequestsBeforeListeningWaitAndNoHandlerRefuses) {
    Watchdog watchdog(30s);
    const std::wstring pipe = freshName(L"\\\\.\\pipe\\");
    InstanceClaim claim = claimInstanceNamed(freshName(L"Local\\"), {}, 5s, pipe);
    ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::First) << claim.detail;
    auto client = connectToCorvanePipe(pipe);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(ChannelRequest{}, Clock::now() + 2s));
    ChannelAnswer a;
    EXPECT_EQ(client->next(a, Clock::now() + 200ms), ChannelClient::Read::TimedOut);
    claim.instance->listen([](const ShowRequest&) {});
    ASSERT_EQ(client->next(a, Clock::now() + 5s), ChannelClient::Read::Answer);
    EXPECT_EQ(a.exitCode, CHANNEL_BAD_REQUEST);
    EXPECT_EQ(a.error, "this Corvane takes no requests");
}

// The pipe is the user's own: its access list lets in this user's SID, and no one else.
TEST(Win32Channel, ThePipeIsTheUsersOwn) {
    Watchdog watchdog(30s);
    const std::wstring pipe = freshName(L"\\\\.\\pipe\\");
    Win32ChannelServer server(pipe);
    server.start({});
    // The access list as a client's end of the pipe reads it.
    HANDLE probe = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && probe == INVALID_HANDLE_VALUE; ++tries) {
        probe = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
        if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe.c_str(), 100);
    }
    ASSERT_NE(probe, INVALID_HANDLE_VALUE) << GetLastError();
    const std::vector<unsigned char> own = userSidOf(GetCurrentProcess());
    ASSERT_FALSE(own.empty());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(probe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(EqualSid(&allowed->SidStart, const_cast<unsigned char*>(own.data())));
    LocalFree(descriptor);
    CloseHandle(probe);
}

// The end of the server is never missed, however it falls among the
// operations the serving thread starts (each of which resets their event).
TEST(Win32Channel, EndingRightAfterAClientCameAndWentNeverHangs) {
    Watchdog watchdog(60s);
    for (int round = 0; round < 40; ++round) {
        const std::wstring pipe = freshName(L"\\\\.\\pipe\\");
        Win32ChannelServer server(pipe);
        server.start({});
        RawClient client(pipe);
        ASSERT_TRUE(client.connected());
        if (round % 2 == 0) {
            ASSERT_TRUE(client.write("{\"corvane\":1,"));
        }
        client.close();
        if (round % 4 < 2) std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    }
}

TEST(Win32Channel, TheUsersPipeIsNamedBySid) {
    const std::wstring name = channelPipeName();
    EXPECT_EQ(name.rfind(L"\\\\.\\pipe\\Corvane-Channel-S-1-", 0), 0u);
    EXPECT_EQ(name, L"\\\\.\\pipe\\Corvane-Channel-" + userSidText());
}

}  // namespace
}  // namespace corvane

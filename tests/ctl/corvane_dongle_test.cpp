// The dongle through a running Corvane, against a channel peer of the test's
// own on a real socket: each connection gets the scripted bytes after its
// request, then is closed or left open. What corvanectl reports must be what
// Corvane told, and an outcome it cannot know is never reported as success.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel_client.h"
#include "ctl/corvane_dongle.h"

namespace corvane::ctl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Reply {
    std::string bytes;  // written once the request line is in
    bool close = true;  // then the connection ends; else it stays open and silent
};

class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<Reply> script) : script_(std::move(script)) {
        char pattern[] = "/tmp/corvane-peer-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir_ / "corvane.sock").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        for (int fd : open_) ::close(fd);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& dir() const { return dir_; }

private:
    void serve() {
        for (const Reply& reply : script_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            char c = 0;
            while (::read(fd, &c, 1) == 1 && c != '\n') {
            }
            (void)!::write(fd, reply.bytes.data(), reply.bytes.size());
            if (reply.close) {
                ::close(fd);
            } else {
                open_.push_back(fd);
            }
        }
    }

    std::vector<Reply> script_;
    fs::path dir_;
    int listener_ = -1;
    std::vector<int> open_;
    std::thread thread_;
};

std::string statusLine(bool present) {
    ChannelAnswer answer;
    answer.status = DongleStatus{};
    answer.status->present = present;
    return channelAnswerLine(answer);
}

std::string outcomeLine(int exitCode, const std::string& error) {
    ChannelAnswer answer;
    answer.exitCode = exitCode;
    answer.error = error;
    return channelAnswerLine(answer);
}

TEST(CorvaneDongle, ReportsOnlyWhatCorvaneToldAndUnknownOutcomesAsUnknown) {
    const std::string present = statusLine(true);
    const struct {
        const char* name;
        std::vector<Reply> script;  // the status first (open), then the command (send)
        int exitCode;
    } cases[] = {
        {"no dongle", {{statusLine(false)}}, EXIT_REFUSED},
        {"garbage for the status", {{"{\"corvane\":1,\"ok\":tru\n"}}, EXIT_NO_ANSWER},
        {"Corvane gone before the status", {{""}}, EXIT_NO_ANSWER},
        {"the command done", {{present}, {outcomeLine(0, "")}}, EXIT_DONE},
        {"the command refused", {{present}, {outcomeLine(1, "the dongle refused the command (ER)")}}, EXIT_REFUSED},
        {"the command without an answer", {{present}, {outcomeLine(3, "the dongle did not answer in time")}},
         EXIT_NO_ANSWER},
        {"Corvane gone mid-command", {{present}, {""}}, EXIT_NO_ANSWER},
        {"garbage for the command", {{present}, {"not json\n"}}, EXIT_NO_ANSWER},
        {"silence for the command", {{present}, {"", false}}, EXIT_NO_ANSWER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        const fs::path dir = peer.dir();
        CorvaneDongle dongle(connectToCorvaneIn(dir), [dir] { return connectToCorvaneIn(dir); }, 300ms);
        Outcome outcome = dongle.open();
        if (outcome.done()) {
            DongleCommand pair;
            pair.kind = DongleCommand::Kind::Pair;
            outcome = dongle.send(pair);
        }
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.message;
        EXPECT_EQ(outcome.message.empty(), outcome.done()) << outcome.message;
    }
}

// A watch ends by itself only when Corvane ends, or sends what is no answer:
// then it tells so (false), and corvanectl follows the dongle another way.
TEST(CorvaneDongle, AWatchTellsWhenCorvaneEnds) {
    for (const std::string& last : {std::string(), std::string("garbage\n")}) {
        SCOPED_TRACE(last);
        ChannelAnswer change;
        change.status = DongleStatus{};
        change.status->present = true;
        change.field = "present";
        ScriptedPeer peer({{channelAnswerLine(change) + last}});
        const fs::path dir = peer.dir();
        CorvaneDongle dongle(connectToCorvaneIn(dir), [dir] { return connectToCorvaneIn(dir); }, 300ms);
        std::vector<std::string> fields;
        StopSignal until;
        EXPECT_FALSE(dongle.watch([&](const std::string& field) { fields.push_back(field); }, until));
        EXPECT_EQ(fields, std::vector<std::string>{"present"});
        EXPECT_TRUE(dongle.status().present);
    }
    // Ended by the user: at once, however quiet Corvane is.
    ScriptedPeer quiet({{"", false}});
    const fs::path dir = quiet.dir();
    CorvaneDongle dongle(connectToCorvaneIn(dir), [dir] { return connectToCorvaneIn(dir); }, 300ms);
    StopSignal until;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        until.stop();
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(dongle.watch([](const std::string&) {}, until));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
}

}  // namespace
}  // namespace corvane::ctl

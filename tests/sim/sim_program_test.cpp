// The corvane-dongle-sim program, run as a child process with a script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "slave_port.h"

namespace corvane::sim::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The program with standard input from /dev/null and both outputs piped here.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        // Close-on-exec keeps these descriptors out of the started program. The copies made by
        // dup2() do not inherit the flag, so the program is left with its three standard streams.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            // execv() takes pointers to non-const char but does not write through them. The list
            // must end in a null pointer.
            std::vector<char*> argv{const_cast<char*>(CORVANE_DONGLE_SIM_EXE)};
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has just closed its write ends; while it held them, reading would not see the
        // end of the output even after the child was gone.
        out_ = out[0];
        err_ = err[0];
    }
    // pid_ is still positive when a failed assertion left the test before finish(). The child is
    // then killed, and waited for so that no zombie remains.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The next line of standard output; nothing at its end or after the deadline.
    std::optional<std::string> outLine() {
        auto end = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            // Lines are cut from outRead_ onwards while outText_ keeps everything, so out() can
            // still return the full text at the end.
            auto at = outText_.find('\n', outRead_);
            if (at != std::string::npos) {
                std::string line = outText_.substr(outRead_, at - outRead_);
                outRead_ = at + 1;
                return line;
            }
            if (std::chrono::steady_clock::now() >= end || !pump(100)) {
                if (outOpen_ || errOpen_) continue;
                return std::nullopt;
            }
        }
    }

    // Reads both outputs to their end and returns the exit status (-1: no exit).
    int finish() {
        auto end = std::chrono::steady_clock::now() + kDeadline;
        while ((outOpen_ || errOpen_) && std::chrono::steady_clock::now() < end) pump(100);
        int status = 0;
        // Both outputs are read to their end before the wait: a child blocked on a full pipe could
        // not exit. The result is also -1 if the deadline passes first or a signal ended the
        // child.
        if (outOpen_ || errOpen_ || ::waitpid(pid_, &status, 0) != pid_) return -1;
        // The process id is free for reuse once waited for, so the destructor must not send a
        // signal to it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out() const { return outText_; }
    std::string err() const { return errText_; }

private:
    // Takes what the child wrote; false once both outputs have ended.
    bool pump(int timeoutMs) {
        // poll() skips an entry whose descriptor is -1 and clears its revents, so a stream that
        // has ended needs no other handling.
        pollfd fds[2] = {{outOpen_ ? out_ : -1, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
        if (!outOpen_ && !errOpen_) return false;
        ::poll(fds, 2, timeoutMs);
        char chunk[4096];
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer is gone may report POLLHUP without POLLIN. It has to be read all
            // the same, since the read of 0 bytes is what marks the stream as ended.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (i == 0 ? outText_ : errText_).append(chunk, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? outOpen_ : errOpen_) = false;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool outOpen_ = true;
    bool errOpen_ = true;
    std::string outText_;
    std::size_t outRead_ = 0;
    std::string errText_;
};

class SimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-sim-test-XXXXXX";
        // mkdtemp() writes the chosen name over the X's, so pattern must be a writable array and
        // holds the real path afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // The stream is a temporary, closed at the end of its statement, so the text is on disk before
    // the path is handed out. The file name is fixed: a second call in the same test replaces the
    // first script.
    std::string script(const std::string& text) {
        std::string path = (dir / "script.txt").string();
        std::ofstream(path) << text;
        return path;
    }
    static std::string fileText(const fs::path& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path dir;
};

TEST_F(SimProgram, RunsAScriptWhileServingTheHost) {
    const fs::path pathFile = dir / "slave.path";
    const fs::path link = dir / "dongle";
    // The script and the test take turns. The script waits for commands the test sends, and the
    // test waits for lines the script causes: "ready", ST=06 and the new path. The count for
    // waitcount runs on across the replug, with four commands before it and two after.
    SimProcess sim({"--version", "2.0.0", "--path-file", pathFile.string(), "--link", link.string(), "--script",
                    script("# the host's view of an A2DP-sink dongle\n"
                           "set version AS1.0.2\n"
                           "refuse AM 01 1\n"
                           "device clear\n"
                           "device add AABBCCDDEEFF Kitchen Speaker\n"
                           "echo ready\n"
                           "wait BC:FN\n"
                           "send ST=06\n"
                           "# a hang-up loses what the host has not read yet: wait for its next command\n"
                           "wait BC:LA\n"
                           "replug\n"
                           "waitcount 6\n"
                           "commands\n"
                           "quit\n")});
    // The path is the first line printed; if it is missing, the child's error output is the best
    // clue to why.
    auto first = sim.outLine();
    ASSERT_TRUE(first) << sim.err();
    EXPECT_EQ(fileText(pathFile), *first + "\n");
    EXPECT_EQ(fs::read_symlink(link).string(), *first);
    // The script sets the dongle up after printing the path; talk to it once it has.
    EXPECT_EQ(sim.outLine(), std::optional<std::string>("ready")) << sim.err();

    SlavePort port(*first);
    port.command("BC:VR");
    EXPECT_EQ(port.readLine(), "VR=AS1.0.2");
    port.command("BC:AM=01");
    // This uses up the refusal's single turn, so the same header is answered normally after the
    // replug.
    EXPECT_EQ(port.readLine(), "ER=01");
    port.command("BC:FN");
    // The list was cleared and given one device, hence FN=00 and the closing FN=01. ST=06 follows
    // because the script sends it on seeing BC:FN.
    EXPECT_EQ(port.readLines(3), (Lines{"FN=00,AABBCCDDEEFF,Kitchen Speaker", "FN=01", "ST=06"}));
    // The answer is not read: this command lets the script replug, and the hang-up may take the
    // reply with it.
    port.command("BC:LA");

    auto second = sim.outLine();
    ASSERT_TRUE(second) << sim.err();
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(port.waitHangUp());
    // Path file and link have both moved to the new terminal, so a host that looks up either one
    // finds the dongle again.
    EXPECT_EQ(fileText(pathFile), *second + "\n");
    EXPECT_EQ(fs::read_symlink(link).string(), *second);
    SlavePort replugged(*second);
    replugged.command("BC:AM");
    EXPECT_EQ(replugged.readLine(), "AM=00");
    replugged.command("BC:DC");  // the script quits after this one

    // finish() comes before the checks on out() and err(), which hold the whole text only once
    // both outputs have been read to their end.
    EXPECT_EQ(sim.finish(), 0) << sim.err();
    const std::string listing =
        "command 0: BC:VR\ncommand 1: BC:AM=01\ncommand 2: BC:FN\ncommand 3: BC:LA\ncommand 4: BC:AM\n"
        "command 5: BC:DC\ncommands: 6\n";
    EXPECT_NE(sim.out().find(listing), std::string::npos) << sim.out();
    for (const char* logged : {"sim: <- BC:VR\n", "sim: -> VR=AS1.0.2\n", "sim: refusing BC:AM=01 with ER=01\n",
                               "sim: -> ST=06\n", "sim: unplugged\n", "sim: plugged in at "}) {
        EXPECT_NE(sim.err().find(logged), std::string::npos) << logged;
    }
    // Both existed while the program ran, so their absence shows that it removed them on its way
    // out. The link is tested with is_symlink() because exists() follows a link and would also be
    // false for a dangling one.
    EXPECT_FALSE(fs::exists(pathFile));
    EXPECT_FALSE(fs::is_symlink(link));
}

TEST_F(SimProgram, BadScriptCommandEndsTheProgramWithStatusTwo) {
    struct Case {
        const char* script;
        const char* complaint;
    };
    // The first script has a good command before the bad one and a quit after it: status 2 shows
    // that the program stopped at the bad line. In the third no host is connected, so the wait can
    // end only through its limit.
    const Case cases[] = {
        {"send OK\nfrobnicate now\nquit\n", "sim: error: unknown command: frobnicate now"},
        {"refuse FT x\n", "sim: error: bad arguments: refuse FT x"},
        {"waitlimit 10\nwait BC:VR\n", "sim: error: not received: wait BC:VR"},
    };
    for (const auto& c : cases) {
        SimProcess sim({"--script", script(c.script)});
        EXPECT_EQ(sim.finish(), 2) << c.script;
        EXPECT_NE(sim.err().find(c.complaint), std::string::npos) << sim.err();
    }
}

TEST_F(SimProgram, EndsAtTheEndOfInput) {
    // Standard input is /dev/null, at its end from the start, so without a script the program has
    // nothing to run.
    SimProcess sim({"--quiet"});
    auto path = sim.outLine();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->rfind("/dev/", 0), 0u);
    EXPECT_EQ(sim.finish(), 0);
    EXPECT_EQ(sim.err(), "");
}

}  // namespace
}  // namespace corvane::sim::test

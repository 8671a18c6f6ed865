/*
 * Sets up a local TLS server for a test and takes it down again. The constructor first runs the
 * certificate script to its end, then starts the server on the same directory with its standard
 * output on a pipe, and waits for the one line that names its ports. Those ports fill the map from
 * which httpsUrl builds its addresses.
 */
#include "tests/firmware/tls_test_site.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace corvane::fakes {
namespace {

const std::string kFirmwareTestDir = CORVANE_TEST_FIRMWARE_DIR;

pid_t spawn(const std::vector<std::string>& args, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A negative stdoutFd leaves the child with this process's standard output.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    std::vector<char*> argv;
    // These pointers reach into args, which must stay unchanged until posix_spawn returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] has to be a full path. It returns its error
    // code instead of setting errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal gives -1, so a caller testing for non-zero treats it as a failure
    // too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads one line from fd, giving up after `deadline`.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    for (;;) {
        // Worked out anew on each pass, so a line that trickles in byte by byte cannot stretch the
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("TLS test server did not report its ports");
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) throw std::runtime_error("TLS test server ended before reporting its ports");
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

TlsTestSite::TlsTestSite() {
    if (waitFor(spawn({"/bin/bash", kFirmwareTestDir + "/make_test_certs.sh", dir_.str()}, -1)) != 0) {
        throw std::runtime_error("make_test_certs.sh failed");
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    try {
        server_ = spawn({"/usr/bin/python3", kFirmwareTestDir + "/tls_server.py", dir_.str()}, pipeFds[1]);
    } catch (...) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw;
    }
    // While this process held a write end, the pipe would never report its end, and a server that
    // died early would cost the full 20 seconds.
    close(pipeFds[1]);
    std::string line;
    try {
        line = readLine(pipeFds[0], std::chrono::steady_clock::now() + std::chrono::seconds(20));
    } catch (...) {
        close(pipeFds[0]);
        // The destructor does not run when the constructor throws, so the server has to be ended
        // and reaped here; dir_ is already built and cleans up after itself.
        kill(server_, SIGKILL);
        waitFor(server_);
        throw;
    }
    close(pipeFds[0]);  // the server prints nothing more

    // "ports good=N wronghost=N expired=N other=N http=N"
    std::istringstream words(line);
    std::string word;
    words >> word;
    while (words >> word) {
        const auto eq = word.find('=');
        // "good=4431" is stored as ports_["good"] = 4431; the leading "ports" was taken off before
        // the loop.
        if (eq != std::string::npos) ports_[word.substr(0, eq)] = std::atoi(word.c_str() + eq + 1);
    }
}

TlsTestSite::~TlsTestSite() {
    if (server_ > 0) {
        kill(server_, SIGTERM);
        // Waiting here means the server has gone before dir_, destroyed after this body, removes
        // its files.
        waitFor(server_);
    }
}

std::string TlsTestSite::caPath() const { return (dir_.path() / "ca.pem").string(); }

std::string TlsTestSite::httpsUrl(const std::string& cert) const {
    const auto it = ports_.find(cert);
    if (it == ports_.end()) throw std::runtime_error("no listener for " + cert);
    return "https://127.0.0.1:" + std::to_string(it->second);
}

}  // namespace corvane::fakes

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <thread>

#include "ctl/console.h"

namespace corvane::ctl {
namespace {

// The signal's way out of its handler: a byte into a pipe (the one thing a
// handler may safely do), read by a thread that then stops the signal.
int interruptPipe[2] = {-1, -1};
StopSignal* interruptSignal = nullptr;

extern "C" void interrupted(int) {
    const int saved = errno;
    interruptSignal->raise();
    const char byte = 1;
    (void)!::write(interruptPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::ostream& standardOutput() { return std::cout; }

std::ostream& standardError() { return std::cerr; }

void stopOnInterrupt(StopSignal& stop) {
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(interruptPipe, O_CLOEXEC) != 0) return;
    interruptSignal = &stop;
    // The reader never takes the signals itself: a blocking read of another
    // thread (the key's prompt) is then the one interrupted.
    sigset_t signals, saved;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &saved);
    std::thread([&stop] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(interruptPipe[0], &byte, 1);
            if (n == 1) stop.stop();
            if (n == 0 || (n < 0 && errno != EINTR)) return;
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // Without SA_RESTART: a read the user waits in ends with EINTR.
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void stopWhenOutputCloses(StopSignal& stop) {
    std::thread([&stop] {
        // No events asked for: poll() reports only an error or a hang-up, and sleeps until one comes.
        pollfd out{STDOUT_FILENO, 0, 0};
        for (;;) {
            const int n = ::poll(&out, 1, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0 && (out.revents & (POLLERR | POLLHUP)) != 0) stop.stop();
            return;  // also for what cannot be polled so (POLLNVAL): never a busy loop
        }
    }).detach();
}

}  // namespace corvane::ctl

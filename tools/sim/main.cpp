// corvane-dongle-sim: plays the Brisco dongle on a pseudo-terminal, driven by
// a small command language on standard input or from a script file.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "tools/sim/dongle_sim.h"
#include "tools/sim/sim_script.h"

namespace {

using corvane::sim::DongleSim;
using corvane::sim::DongleState;
using corvane::sim::SimScript;

// Ends in a blank line because --help prints SimScript::commandHelp() straight after it.
const char* kUsage = R"(Usage: corvane-dongle-sim [options]

Plays the Brisco USB Bluetooth audio dongle on the master side of a
pseudo-terminal. The host opens the slave device as its serial port: the
simulator answers every "BC:" command from its state, records each command,
and misbehaves when told to. The slave device's path is printed on standard
output as soon as it exists and again after every replug. Commands are read
from standard input, one per line (see below); everything the simulator
receives, sends and does is logged to standard error ("sim: <- BC:VR",
"sim: -> VR=2.1.5b"). It ends on "quit", at the end of standard input (unless
--stay is given), or on SIGINT/SIGTERM.

Options:
  --version TEXT     the version text VR answers (default 2.1.5b; a text
                     beginning with AS, e.g. AS1.0.2, plays the A2DP-sink variant)
  --link PATH        keep a symbolic link PATH to the current slave device; it
                     is removed on unplug and at the end
  --path-file PATH   keep the current slave device's path in the file PATH (one
                     line); emptied on unplug, removed at the end
  --script FILE      run the commands in FILE before reading standard input; the
                     first bad command or failed wait ends the program (status 2)
  --stay             keep running when standard input ends
  --quiet            log nothing to standard error but errors
  --help             print this text

What it answers (every line it sends ends in CR LF):
  queries   BC:VR AM ST LA LF BM BN FN FT AC AD PL BE MD: the header's line
            from the state, e.g. VR=2.1.5b, AM=00, BN=Brisco Broadcast,
            AC=06,C4,01A4 (codecs 06 and 0A; AC=03 for others); FN sends one
            FN=ii,ADDRESS,NAME per device in list order, then FN=nn with the
            number of devices; PL one PL=ii,ADDRESS,NAME per device
  settings  BC:AM=xx LF=xx BM=xx FT=xx BN=text BE=key MD=01 IQ CP CP=ii TC=ii
            CT CT=ii DC FD: applied to the state, then OK. IQ sets the source
            state to pairing (02), CT to connected (04), DC to idle (01); TC
            toggles between connected (04) and idle (01); CP clears the list,
            CP=ii removes one device; FD restores the start state but keeps
            the version
  ER=02     a malformed command: no "BC:", an unknown header, a value that is
            not two hex digits or is out of range (AM 00-02, LF and MD 00-01, BM
            and FT 00-07), a name of 0 or more than 30
            bytes, a key of 0 or more than 16 bytes, text that is not UTF-8
  ER=01     a device index past the end of the list, CT with an empty list,
            IQ on an A2DP-sink dongle, MD on any other
  At an unplug, output that is due is written first; a delayed reply or the
  rest of a split line is lost, and so is whatever the host has not read.

Running it with Corvane:
  Corvane looks for its dongle among the USB serial ports by hardware id,
  which a pseudo-terminal does not have, so it is not found by itself. Start
  the simulator first, then start Corvane through the project's end-to-end
  harness, which hands the slave device to Corvane's serial facility, e.g.

    corvane-dongle-sim --path-file /tmp/corvane-sim.path --stay &

  and tell the harness to use the device named in /tmp/corvane-sim.path (or
  the --link path). Type commands while Corvane runs: "send ST=06" shows audio
  streaming, "refuse FT 01 1" makes the next switch change fall back, "unplug" and
  "replug" play a dongle pulled out and plugged in again.
  Any program can talk to the slave device directly, e.g. with
  "picocom --omap crlf /dev/pts/N"; type BC:VR and Enter.

Exit status: 0 after quit, end of input or a signal; 1 when the options are
wrong or no pseudo-terminal can be opened; 2 when a script command fails.

)";

// Set once by the signal thread and not cleared again. The main thread and the script's sleeps and
// waits read it, hence the atomic.
std::atomic<bool> stopRequested{false};
// The two ends of a pipe that wakes the main thread out of poll(). The byte written to it is not
// read back, so once a signal has come, every later poll() on wakeRead returns at once.
int wakeRead = -1;
int wakeWrite = -1;

// An empty string means the option was not given. Of the start state, only the version can be
// changed from the command line.
struct Options {
    DongleState state;
    std::string link;
    std::string pathFile;
    std::string script;
    bool stay = false;
    bool quiet = false;
};

// Replaces `path` in one step, so a reader never sees a half-written file.
void publish(const Options& options, const std::string& slave) {
    if (!options.link.empty()) {
        // symlink() fails when its target name exists, so the link is made under a temporary name
        // and renamed over the old one. A temporary link left by an earlier run would block that
        // too, so it is removed first.
        std::string temp = options.link + ".tmp";
        ::unlink(temp.c_str());
        // Empty means unplugged: the link goes away, whereas the path file below stays in place
        // with no content.
        if (slave.empty()) {
            ::unlink(options.link.c_str());
        } else if (::symlink(slave.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), options.link.c_str()) != 0) {
            std::cerr << "sim: error: cannot link " << options.link << ": " << std::strerror(errno) << std::endl;
        }
    }
    if (!options.pathFile.empty()) {
        std::string temp = options.pathFile + ".tmp";
        {
            // The inner block closes the stream before the rename, so the text has reached the
            // file by the time it appears under its final name.
            std::ofstream file(temp, std::ios::trunc);
            if (!slave.empty()) file << slave << "\n";
        }
        if (::rename(temp.c_str(), options.pathFile.c_str()) != 0) {
            std::cerr << "sim: error: cannot write " << options.pathFile << ": " << std::strerror(errno) << std::endl;
        }
    }
}

// Errors are ignored, since after an unplug the link is already gone. Call it only once publish()
// can no longer run, or the names could come back.
void unpublish(const Options& options) {
    if (!options.link.empty()) ::unlink(options.link.c_str());
    if (!options.pathFile.empty()) ::unlink(options.pathFile.c_str());
}

// False makes main() end with status 1. An option given twice keeps its last value.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i past the value, so the loop does not take it for an option. The next argument is
        // used whatever it looks like: "--link --stay" sets the link to "--stay".
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << SimScript::commandHelp();
            // Exits from here, before any thread, pipe or terminal exists that would need cleaning
            // up.
            std::exit(0);
        } else if (arg == "--version") {
            if (!value(options.state.version)) return false;
        } else if (arg == "--link") {
            if (!value(options.link)) return false;
        } else if (arg == "--path-file") {
            if (!value(options.pathFile)) return false;
        } else if (arg == "--script") {
            if (!value(options.script)) return false;
        } else if (arg == "--stay") {
            options.stay = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            std::cerr << "corvane-dongle-sim: unknown option " << arg << " (see --help)\n";
            return false;
        }
    }
    return true;
}

// Waits for SIGINT, SIGTERM or SIGHUP, which every other thread has blocked.
void watchSignals(sigset_t signals) {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    // The flag is set before the byte is written, so whoever the pipe wakes finds it set. The
    // thread then ends; a second signal stays blocked and has no effect.
    stopRequested = true;
    char byte = 1;
    [[maybe_unused]] auto written = ::write(wakeWrite, &byte, 1);
}

// Feeds standard input to the script line by line, until quit, the end of
// input or a signal. False when the program should end now.
bool readStandardInput(SimScript& script) {
    // Holds the start of a line whose end has not arrived yet. Input is read with poll() and
    // read() rather than std::getline, which would block without noticing the wake pipe.
    std::string pending;
    char buffer[1024];
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return true;
        // Tested before reading, so a signal wins over commands that are still waiting in the
        // input.
        if (stopRequested) return false;
        // A closed pipe may report POLLHUP without POLLIN. Without that bit the end of input would
        // go unseen and the loop would spin.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of input, or a read error treated as such. A last line without a newline still runs,
        // and true lets main() go on to --stay.
        if (got <= 0) {
            if (!pending.empty() && script.run(pending) == SimScript::Result::Quit) return false;
            return true;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // One read can bring several lines or part of one. "state\nqu" runs "state" and keeps
        // "qu"; when "it\n" follows, "quit" runs.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Only Quit ends the loop. A bad command typed here has been reported already and does
            // not stop the session, unlike one in a script file.
            if (script.run(line) == SimScript::Result::Quit) return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 1;

    ::signal(SIGPIPE, SIG_IGN);
    // Threads inherit the signal mask, so the signals are blocked before the first thread starts.
    // Otherwise one could hit a thread that has not blocked it and kill the process before the
    // link and path file are removed.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int pipeFds[2];
    // Must exist before the signal thread starts, since that thread writes to wakeWrite.
    if (::pipe(pipeFds) != 0) return 1;
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    // Detached because it may still sit in sigwait() when the program ends by "quit"; joining it
    // would hang.
    std::thread(watchSignals, signals).detach();

    DongleSim sim(options.state);
    if (options.quiet) sim.setLogSink({});
    std::mutex printLock;
    // Installed before start() so that the first slave path is reported too. The link and the file
    // are updated before the path is printed, so a reader that waits for the printed line finds
    // them ready.
    sim.setPlugListener([&](const std::string& slave) {
        publish(options, slave);
        if (slave.empty()) return;
        std::lock_guard<std::mutex> guard(printLock);
        std::cout << slave << std::endl;
    });
    try {
        sim.start();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }

    // Gets the stop flag so that a signal also ends a sleep or wait in the middle of a command.
    SimScript script(sim, std::cout, std::cerr, &stopRequested);
    int status = 0;
    bool go_on = true;
    if (!options.script.empty()) {
        std::ifstream file(options.script);
        if (!file) {
            std::cerr << ("sim: error: cannot read " + options.script + "\n") << std::flush;
            status = 2;
            go_on = false;
        }
        // go_on is tested before getline, so no further line is read after a failure. "quit"
        // leaves the status at 0, a failed command sets it to 2, and both skip standard input.
        for (std::string line; go_on && std::getline(file, line);) {
            auto result = script.run(line);
            if (result == SimScript::Result::Error) status = 2;
            if (result != SimScript::Result::Done || stopRequested) go_on = false;
        }
    }
    // Stays true only when the input really ended; after "quit" or a signal it is false and --stay
    // does not apply.
    if (go_on) go_on = readStandardInput(script);
    if (go_on && options.stay) {
        std::cerr << "sim: standard input ended; running until SIGINT or SIGTERM\n" << std::flush;
        // A signal that arrives between the test of the flag and poll() is not lost: its byte is
        // in the pipe and poll() returns at once.
        pollfd wake = {wakeRead, POLLIN, 0};
        while (!stopRequested) ::poll(&wake, 1, -1);
    }

    // The listener uses printLock, which is destroyed before sim, so it is taken away first. The
    // link and path file go last, when nothing can publish them again.
    sim.setPlugListener({});
    sim.stop();
    unpublish(options);
    return status;
}

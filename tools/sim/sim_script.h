#pragma once
// The simulator's command language: one command per line, from a person at
// the terminal or from a script file. commandHelp() documents it.
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>

#include "tools/sim/dongle_sim.h"

namespace corvane::sim {

class SimScript {
public:
    enum class Result { Done, Quit, Error };

    // Printed output (command lists, state, echo) goes to `out`; complaints
    // about bad commands go to `err`. A set `stop` flag ends sleeps and waits
    // early, as interrupt() does.
    SimScript(DongleSim& sim, std::ostream& out, std::ostream& err, const std::atomic<bool>* stop = nullptr);

    // Runs one command line. Blank lines and lines starting with '#' do nothing.
    Result run(const std::string& line);
    // Makes a running sleep or wait return early; callable from any thread.
    void interrupt() { interrupted_ = true; }
    bool interrupted() const { return interrupted_ || (stop_ && *stop_); }

    static const char* commandHelp();

private:
    Result fail(const std::string& why, const std::string& line);
    bool pause(std::chrono::milliseconds length);
    void printState();

    DongleSim& sim_;
    std::ostream& out_;
    std::ostream& err_;
    std::chrono::milliseconds waitLimit_{20000};
    std::atomic<bool> interrupted_{false};
    const std::atomic<bool>* stop_;
};

}  // namespace corvane::sim

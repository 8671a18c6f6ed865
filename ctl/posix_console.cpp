#include <csignal>
#include <iostream>

#include "ctl/console.h"

namespace corvane::ctl {
namespace {

std::atomic<bool>* interruptFlag = nullptr;

extern "C" void interrupted(int) {
    if (interruptFlag != nullptr) *interruptFlag = true;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::ostream& standardOutput() { return std::cout; }

std::ostream& standardError() { return std::cerr; }

void stopOnInterrupt(std::atomic<bool>& stop) {
    interruptFlag = &stop;
    std::signal(SIGINT, interrupted);
    std::signal(SIGTERM, interrupted);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace corvane::ctl

#include "cli/Interrupts.h"

#include <signal.h>
#include <unistd.h>

#include "platform/Files.h"

namespace corvale {

namespace {

std::atomic<bool>* gStop = nullptr;
volatile sig_atomic_t gReceived = 0;
struct sigaction gPrevious[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

extern "C" void OnInterrupt(int signal) {
    if (gReceived != 0) {
        // Asked twice: no waiting for the entry under way.
        RemoveTemporaryFiles();
        ::_exit(128 + signal);
    }
    gReceived = signal;
    if (gStop) gStop->store(true);
}

}  // namespace

TInterrupts::TInterrupts(std::atomic<bool>& stop) {
    gStop = &stop;
    gReceived = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A read or write under way goes on: the run stops at a boundary.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

TInterrupts::~TInterrupts() {
    for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    gStop = nullptr;
}

int TInterrupts::Received() { return gReceived; }

}  // namespace corvale

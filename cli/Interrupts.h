// SIGINT and SIGTERM during a run: the first asks the run to stop at the next
// entry boundary, so that what is under way is finished or abandoned cleanly;
// a second ends the process at once, removing our temporary files first, so
// neither leaves a half-written file behind.
#pragma once

#include <atomic>

namespace corvale {

class TInterrupts {
public:
    // Installs the handlers; the first signal sets stop. Restores the
    // previous handlers on destruction. One at a time.
    explicit TInterrupts(std::atomic<bool>& stop);
    ~TInterrupts();
    TInterrupts(const TInterrupts&) = delete;
    TInterrupts& operator=(const TInterrupts&) = delete;

    // The signal that asked for the stop; 0 when none came.
    static int Received();
};

}  // namespace corvale

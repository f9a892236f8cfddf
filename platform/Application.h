// The application object: the one process-wide object, through which the
// model reaches the desktop host the front end attached.
#pragma once

#include "platform/Host.h"

namespace corvale {

class TApplication {
public:
    // The attached host; raises EAssertionFailed when none is attached, which
    // is a front end's mistake.
    THost& Host() const;
    bool HasHost() const { return FHost != nullptr; }
    // Attaches host (nullptr detaches); the front end keeps ownership and
    // detaches before destroying it.
    void SetHost(THost* host) { FHost = host; }

private:
    THost* FHost = nullptr;
};

TApplication& Application();

}  // namespace corvale

// Runs a function when a scope ends, however it ends: for clean-up that needs
// no state of its own beyond what the function captures.
#pragma once

#include <utility>

namespace corvale {

template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F action) : FAction(std::move(action)) {}
    // The action must not throw: it may run while an exception unwinds.
    ~TScopeExit() { FAction(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F FAction;
};

}  // namespace corvale

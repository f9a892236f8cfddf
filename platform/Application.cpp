#include "platform/Application.h"

#include "platform/SysUtils.h"

namespace corvale {

THost& TApplication::Host() const {
    Assert(FHost != nullptr, "No desktop host is attached to the application", "Application", __LINE__);
    return *FHost;
}

TApplication& Application() {
    static TApplication application;
    return application;
}

}  // namespace corvale

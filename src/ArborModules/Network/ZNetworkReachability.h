// ZNetworkReachability: tells its observers whether the computer has Internet
// access, each time that may have changed. Created from the class registry
// by this interface's name; with no registered back end there is none.
//
// Observers (selectors with one bool: true when a route to the Internet
// exists over IPv4 or IPv6) run on the main run loop.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZNetworkReachability : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // Owners append their selectors; each is performed with one bool.
    ZCallbackList reachabilityObservers;

    // Performs the observers on the main run loop (from any thread).
    void postReachability(bool hasInternet);

protected:
    ZNetworkReachability() = default;
    ~ZNetworkReachability() override;

private:
    void deliver(bool hasInternet);
};

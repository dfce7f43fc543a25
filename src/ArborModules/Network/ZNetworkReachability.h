// ZNetworkReachability: tells its observers whether the computer has Internet
// access, each time that changes. Created from the class registry by this
// interface's name; with no registered back end there is none.
//
// A change travels as the process notification
// "NetworkReachabilityNotification" (user information {"hasInternet": bool})
// delivered on the main thread, and every reachability object passes it on
// to its observers (selectors with one bool: true when the computer reaches
// the Internet over IPv4 or IPv6). An object no longer observes once its
// destructor has run.
//
// Threads: created and released on the main thread; observers run there.
// postReachability may be called from any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZNotification;

class ZNetworkReachability : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // Owners append their selectors; each is performed with one bool.
    ZCallbackList reachabilityObservers;

    // Posts the notification for delivery on the main thread (any thread).
    static void postReachability(bool hasInternet);

protected:
    ZNetworkReachability();
    ~ZNetworkReachability() override;

private:
    void deliver(ZNotification* notification);
};

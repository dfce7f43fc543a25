// ZNetworkReachabilityLinux: the registered ZNetworkReachability on Linux. A
// thread of its own listens on a NETLINK_ROUTE socket for link, address and
// route changes; after each batch it asks the kernel again and, when the
// answer differs from the last one, posts it. The computer reaches the
// Internet when one family (IPv4 or IPv6) has both a default route in the
// main table and a usable address of global scope. When the socket cannot
// be opened it logs once and stays silent.
//
// Threads: created and released on the main thread; the watcher thread only
// reads netlink and posts, and never touches the object's reference count.
// The destructor stops and joins the watcher.
#pragma once

#include <thread>

#include "ArborModules/Network/ZNetworkReachability.h"

class ZNetworkReachabilityLinux : public ZNetworkReachability {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    // Asks the kernel for its routes and addresses: true when IPv4 or IPv6
    // has a default route and a global address. False when netlink cannot
    // be asked.
    static bool hasInternet();

    // Whether the watcher is listening for changes.
    bool isWatching() const { return m_watchFd >= 0; }

protected:
    ZNetworkReachabilityLinux();
    ~ZNetworkReachabilityLinux() override;

private:
    // The watcher's loop; lastValue is the answer last told (or found at
    // the start).
    void watch(bool lastValue);

    int m_watchFd = -1;  // netlink socket subscribed to the change groups
    int m_stopFd = -1;   // eventfd that ends the watcher
    std::thread m_watcher;
};

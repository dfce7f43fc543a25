// ZNetworkReachabilityLinux: the registered ZNetworkReachability on Linux. A
// thread of its own listens on a NETLINK_ROUTE socket for link, address and
// route changes; after each batch it asks the kernel whether a default route
// exists (IPv4 or IPv6) and tells the observers on the main run loop. When
// the socket cannot be opened it logs once and stays silent.
//
// Threads: created and released on the main thread; the watcher thread only
// reads netlink and posts. The destructor stops and joins the watcher.
#pragma once

#include <atomic>
#include <thread>

#include "ArborModules/Network/ZNetworkReachability.h"

class ZNetworkReachabilityLinux : public ZNetworkReachability {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    // Asks the kernel for its routing tables: true when the main table holds
    // a default route of either family. False when netlink cannot be asked.
    static bool hasDefaultRoute();

    // Whether the watcher is listening for changes.
    bool isWatching() const { return m_watchFd >= 0; }

protected:
    ZNetworkReachabilityLinux();
    ~ZNetworkReachabilityLinux() override;

private:
    void watch();

    int m_watchFd = -1;  // netlink socket subscribed to the change groups
    int m_stopFd = -1;   // eventfd that ends the watcher
    std::thread m_watcher;
};

// ZBonjourServerMDNSLinux: the registered ZBonjourServer on Linux. The
// multicast DNS responder is avahi-daemon, reached through avahi's DNS-SD
// compatibility library over the system bus; the server is available when
// the daemon answered a probe at creation. start runs the thread "MDNS",
// which waits (lock released, at most 1000 ms) on the descriptors of the
// services' DNS-SD references and reads their answers with the lock held,
// so the answers' callbacks run on that thread under the lock. The
// responder keeps its own timing, so the thread has no schedule of its own.
//
// Any thread. The destructor stops the thread.
#pragma once

#include <thread>

#include "PlatformBackends/ArborModules/Network/ZBonjourServerMDNS.h"

class ZBonjourServerMDNSLinux : public ZBonjourServerMDNS {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZResult start() override;

    // Passes of the thread's loop so far (for measurements).
    uint64_t loopPasses();

protected:
    ZBonjourServerMDNSLinux();
    ~ZBonjourServerMDNSLinux() override;
    void referencesChanged() override;

private:
    void threadMain();
    void emptyReleaseListLocked();

    std::thread m_thread;       // guarded by m_lock; the "MDNS" thread once started
    int m_wakeFd = -1;          // eventfd that wakes the thread's wait
    bool m_isStopping = false;  // guarded by m_lock
    uint64_t m_loopPasses = 0;  // guarded by m_lock
};

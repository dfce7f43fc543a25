// ZNetScannerPort: checks which services of its hosts really answer. On a
// thread of its own ("ZNetScannerPort") it resolves the hosts given by name,
// then runs every probe: a non-blocking connect, at most
// maxOpenConnections at once across all hosts, and a read of the greeting
// the probe expects, each step bounded by probeTimeout. A found service is
// reported to serverFoundObservers; when every probe is closed the scan ends
// and finishedObservers hear of it, unless the scan was stopped.
//
// Threads: setServers, setProbeTimeout, start and stop from the owner's
// thread; observers run on the scan thread with the lock released. The scan
// thread holds a reference to the scanner until it ends; the owner stops
// the scanner before it lets it go.
#pragma once

#include <cstdint>

#include "ArborModules/NetScanner/ZNetScannerIPRange.h"

class ZThread;

class ZNetScannerPort : public ZNetScannerIPRange {
    Z_DECLARE_CLASS();

public:
    static constexpr double kProbeTimeout = 5.0;
    static constexpr int32_t kMaxOpenConnections = 10;
    // How long a pass that made no progress waits before the next one.
    static constexpr double kIdlePassDelay = 0.01;

    static ZRef<ZNetScannerPort> create();

    void* conformsTo(ZClassName name) override;

    // Seconds a connection attempt may stay unanswered, and a probe may wait
    // for more bytes; kProbeTimeout unless changed before start.
    void setProbeTimeout(double seconds);
    // Starts the scan thread; does nothing while the scanner holds one (also
    // one that has ended). kZOK, or the failure to start the thread.
    ZResult start();
    // Cancels the scan thread and waits for it to end; no finished call
    // follows. Nothing when there is no thread.
    void stop();

protected:
    ZNetScannerPort() = default;
    ~ZNetScannerPort() override;

private:
    // The thread's body.
    void scan();
    // Resolves every host given by name (unlocked; the thread's
    // cancellation cancels a lookup in progress).
    void resolveHostNames(ZThread* thread);
    // One pass over every probe, under m_lock. open: probes holding a
    // connection. Sets pending while a probe is not closed or a host still
    // resolves, and progress as the probes' steps answer.
    void passLocked(std::unique_lock<std::recursive_mutex>& lock, int32_t& open, bool& pending, bool& progress);
    // Closes the sockets of probes a stopped scan left open.
    void closeOpenProbesLocked();

    // Guarded by m_lock.
    ZRef<ZThread> m_thread;
    double m_probeTimeout = kProbeTimeout;
    int32_t m_maxOpenConnections = kMaxOpenConnections;
};

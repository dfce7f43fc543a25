// Moves the calling thread into a network namespace for the guard's life,
// then back: a new private one (no interfaces but a loopback that is down),
// or a named one under /run/netns (made by `ip netns add`). Sockets, the
// interface list (netlink) and commands started meanwhile from this thread
// belong to that namespace; other threads stay where they are.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

class ZThreadNetworkNamespace {
public:
    explicit ZThreadNetworkNamespace(const std::string& name = "") {
        m_original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_original < 0)
            return;
        if (name.empty()) {
            m_isInside = unshare(CLONE_NEWNET) == 0;
            return;
        }
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        m_isInside = target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            close(target);
    }
    ~ZThreadNetworkNamespace() {
        if (m_isInside)
            (void)setns(m_original, CLONE_NEWNET);  // the thread's own namespace is always there to return to
        if (m_original >= 0)
            close(m_original);
    }
    ZThreadNetworkNamespace(const ZThreadNetworkNamespace&) = delete;
    ZThreadNetworkNamespace& operator=(const ZThreadNetworkNamespace&) = delete;

    bool isInside() const { return m_isInside; }

private:
    int m_original = -1;  // the thread's namespace before
    bool m_isInside = false;
};

#include "PlatformBackends/ArborModules/Network/ZNetworkReachabilityLinux.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "PlatformBackends/ArborModules/Network/ZNetlink.h"

Z_DEFINE_CLASS_NAME(ZNetworkReachabilityLinux);
Z_REGISTER_IMPLEMENTATION(ZNetworkReachabilityLinux, ZNetworkReachability, &ZNetworkReachabilityLinux::create, 1);

namespace {

constexpr const char kTag[] = "NetworkReachability";

// Whether the family has a default route and a global address that can be
// used (not still being checked for duplicates, not found duplicate).
bool familyReachesOut(const ZNetlinkRecords& records, uint8_t family) {
    bool hasRoute = false;
    for (const ZNetlinkRoute& route : records.routes)
        hasRoute = hasRoute || (route.family == family && route.destinationLength == 0 &&
                                route.table == RT_TABLE_MAIN && route.type == RTN_UNICAST);
    bool hasAddress = false;
    for (const ZNetlinkAddress& address : records.addresses)
        hasAddress = hasAddress || (address.family == family && address.scope == RT_SCOPE_UNIVERSE &&
                                    !(address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)));
    return hasRoute && hasAddress;
}

}  // namespace

ZRef<ZObject> ZNetworkReachabilityLinux::create() { return ZRef<ZObject>(new ZNetworkReachabilityLinux); }

void* ZNetworkReachabilityLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetworkReachabilityLinux, ZNetworkReachability>(this, name);
}

bool ZNetworkReachabilityLinux::hasInternet() {
    ZNetlinkRecords records;
    if (ZNetlink::dump(RTM_GETROUTE, AF_UNSPEC, records).failed() ||
        ZNetlink::dump(RTM_GETADDR, AF_UNSPEC, records).failed())
        return false;
    return familyReachesOut(records, AF_INET) || familyReachesOut(records, AF_INET6);
}

ZNetworkReachabilityLinux::ZNetworkReachabilityLinux() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to open route events with error [%d].", errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        ZLog(kTag, this, kZLogDebug, "failed to make the stop event with error [%d].", errno);
        ::close(fd);
        return;
    }
    m_watchFd = fd;
    // Subscribed before asking, so no change between the two is missed.
    const bool initial = hasInternet();
    m_watcher = std::thread([this, initial] { watch(initial); });
}

ZNetworkReachabilityLinux::~ZNetworkReachabilityLinux() {
    if (m_watcher.joinable()) {
        const uint64_t one = 1;
        // A failed write would leave the watcher waiting: it cannot fail on an eventfd below its limit.
        (void)!::write(m_stopFd, &one, sizeof one);
        m_watcher.join();
    }
    if (m_watchFd >= 0)
        ::close(m_watchFd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void ZNetworkReachabilityLinux::watch(bool lastValue) {
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{m_watchFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        // Take the whole batch (or learn that events were lost, ENOBUFS:
        // asking again below covers them too), then look once.
        for (;;) {
            const ssize_t n = ::recv(m_watchFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && (errno == ENOBUFS || errno == EINTR)))
                continue;
            break;
        }
        const bool value = hasInternet();
        if (value == lastValue)
            continue;
        lastValue = value;
        ZLog(kTag, this, kZLogDebug, "reachability change");
        // The notification carries the value; nothing here refers to this
        // object, which may be going away on the main thread.
        postReachability(value);
    }
}

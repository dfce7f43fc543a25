#include "Platform/Network/ZNetworkReachabilityLinux.h"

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

Z_DEFINE_CLASS_NAME(ZNetworkReachabilityLinux);
Z_REGISTER_IMPLEMENTATION(ZNetworkReachabilityLinux, ZNetworkReachability, &ZNetworkReachabilityLinux::create, 1);

namespace {

constexpr const char kTag[] = "NetworkReachability";

// Dumps the routes of one family; true when a main-table unicast route with
// an empty destination prefix (a default route) is among them.
bool familyHasDefaultRoute(int family) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return false;
    }
    alignas(nlmsghdr) char buffer[16384];
    bool isDone = false;
    while (!isDone) {
        pollfd p{fd, POLLIN, 0};
        // The kernel answers a dump at once; a bound keeps a stuck answer
        // from holding the caller.
        if (::poll(&p, 1, 2000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        int left = static_cast<int>(n);
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                isDone = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
                continue;
            const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
            if (route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN && route->rtm_type == RTN_UNICAST)
                found = true;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

ZRef<ZObject> ZNetworkReachabilityLinux::create() { return ZRef<ZObject>(new ZNetworkReachabilityLinux); }

void* ZNetworkReachabilityLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetworkReachabilityLinux, ZNetworkReachability>(this, name);
}

bool ZNetworkReachabilityLinux::hasDefaultRoute() {
    return familyHasDefaultRoute(AF_INET) || familyHasDefaultRoute(AF_INET6);
}

ZNetworkReachabilityLinux::ZNetworkReachabilityLinux() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ZLog(kTag, this, 3, "failed to open route events with error [%d].", errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        ZLog(kTag, this, 3, "failed to make the stop event with error [%d].", errno);
        ::close(fd);
        return;
    }
    m_watchFd = fd;
    m_watcher = std::thread([this] { watch(); });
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

void ZNetworkReachabilityLinux::watch() {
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
        // Take the whole batch, then look once.
        while (::recv(m_watchFd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        ZLog(kTag, this, 3, "reachability change");
        postReachability(hasDefaultRoute());
    }
}

#include "PlatformBackends/ArborModules/Network/ZNetlink.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>

namespace {

constexpr size_t kAlign = 4;  // NLMSG_ALIGNTO and RTA_ALIGNTO

// The length rounded up to the alignment, or SIZE_MAX when that overflows.
size_t aligned(size_t length) {
    if (length > SIZE_MAX - (kAlign - 1))
        return SIZE_MAX;
    return (length + kAlign - 1) & ~(kAlign - 1);
}

// Walks the attributes in [bytes, bytes + length) and hands each one whose
// length fits to visit(type, payload, payloadLength).
template <typename Visit>
void forEachAttribute(const uint8_t* bytes, size_t length, Visit visit) {
    size_t offset = 0;
    while (length - offset >= sizeof(rtattr)) {
        rtattr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        // An attribute shorter than its own header, or longer than what is
        // left, ends the list: nothing after it can be located.
        if (header.rta_len < sizeof(rtattr) || header.rta_len > length - offset)
            return;
        visit(static_cast<uint16_t>(header.rta_type & NLA_TYPE_MASK), bytes + offset + sizeof(rtattr),
              static_cast<size_t>(header.rta_len) - sizeof(rtattr));
        const size_t step = aligned(header.rta_len);
        // The padding of the last attribute may be missing.
        if (step >= length - offset)
            return;
        offset += step;
    }
}

uint32_t readU32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void parseLink(const uint8_t* body, size_t length, ZNetlinkRecords& into) {
    // The fixed part must be whole.
    if (length < sizeof(ifinfomsg))
        return;
    ifinfomsg info;
    std::memcpy(&info, body, sizeof info);
    ZNetlinkLink link;
    link.index = static_cast<uint32_t>(info.ifi_index);
    link.type = info.ifi_type;
    link.flags = info.ifi_flags;
    const size_t start = aligned(sizeof(ifinfomsg));
    if (start < length) {
        forEachAttribute(body + start, length - start, [&](uint16_t type, const uint8_t* p, size_t n) {
            switch (type) {
            case IFLA_IFNAME:
                // Up to the terminating zero, which the kernel always sends.
                link.name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
                break;
            case IFLA_MTU:
                if (n >= 4)
                    link.mtu = readU32(p);
                break;
            case IFLA_OPERSTATE:
                if (n >= 1)
                    link.operState = p[0];
                break;
            case IFLA_ADDRESS:
                link.hardwareAddress.assign(p, p + n);
                break;
            default:
                break;
            }
        });
    }
    into.links.push_back(std::move(link));
}

void parseAddress(const uint8_t* body, size_t length, ZNetlinkRecords& into) {
    if (length < sizeof(ifaddrmsg))
        return;
    ifaddrmsg info;
    std::memcpy(&info, body, sizeof info);
    // Only the two families whose address lengths are known.
    const size_t size = info.ifa_family == AF_INET ? 4 : info.ifa_family == AF_INET6 ? 16 : 0;
    if (size == 0)
        return;
    ZNetlinkAddress address;
    address.family = info.ifa_family;
    address.prefixLength = info.ifa_prefixlen;
    address.scope = info.ifa_scope;
    address.flags = info.ifa_flags;
    address.index = info.ifa_index;
    std::vector<uint8_t> local, peer;
    const size_t start = aligned(sizeof(ifaddrmsg));
    if (start < length) {
        forEachAttribute(body + start, length - start, [&](uint16_t type, const uint8_t* p, size_t n) {
            // An address attribute of the wrong size for the family is skipped.
            if ((type == IFA_LOCAL || type == IFA_ADDRESS) && n != size)
                return;
            if (type == IFA_LOCAL)
                local.assign(p, p + n);
            else if (type == IFA_ADDRESS)
                peer.assign(p, p + n);
            else if (type == IFA_FLAGS && n >= 4)
                address.flags = readU32(p);  // the full set; the header keeps only 8 bits
        });
    }
    // IFA_LOCAL is this side's address; IFA_ADDRESS is the same except on
    // point-to-point links, where it is the other end.
    address.address = !local.empty() ? std::move(local) : std::move(peer);
    if (address.address.empty())
        return;
    into.addresses.push_back(std::move(address));
}

void parseRoute(const uint8_t* body, size_t length, ZNetlinkRecords& into) {
    if (length < sizeof(rtmsg))
        return;
    rtmsg info;
    std::memcpy(&info, body, sizeof info);
    ZNetlinkRoute route;
    route.family = info.rtm_family;
    route.destinationLength = info.rtm_dst_len;
    route.type = info.rtm_type;
    route.table = info.rtm_table;
    const size_t start = aligned(sizeof(rtmsg));
    if (start < length) {
        forEachAttribute(body + start, length - start, [&](uint16_t type, const uint8_t* p, size_t n) {
            if (type == RTA_TABLE && n >= 4)
                route.table = readU32(p);  // tables above 255 are only here
            else if (type == RTA_OIF && n >= 4)
                route.outputIndex = readU32(p);
        });
    }
    into.routes.push_back(route);
}

}  // namespace

void ZNetlink::parse(const void* bytes, size_t length, ZNetlinkRecords& into) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    if (!data)
        return;
    size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof header);
        // A message shorter than its header or past the end cannot be read,
        // nor can anything after it.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset)
            return;
        const uint8_t* body = data + offset + sizeof(nlmsghdr);
        const size_t bodyLength = header.nlmsg_len - sizeof(nlmsghdr);
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            into.isDone = true;
            return;
        case NLMSG_ERROR: {
            into.isDone = true;
            // The error code leads the body; a short one still ends the dump.
            if (bodyLength >= sizeof(int32_t)) {
                int32_t code;
                std::memcpy(&code, body, sizeof code);
                // A positive or zero code is an acknowledgement; INT32_MIN has no positive.
                into.error = code < 0 && code != INT32_MIN ? -code : (code == 0 ? 0 : EPROTO);
            } else {
                into.error = EPROTO;
            }
            return;
        }
        case RTM_NEWLINK:
            parseLink(body, bodyLength, into);
            break;
        case RTM_NEWADDR:
            parseAddress(body, bodyLength, into);
            break;
        case RTM_NEWROUTE:
            parseRoute(body, bodyLength, into);
            break;
        default:
            break;  // other messages carry nothing the records hold
        }
        const size_t step = aligned(header.nlmsg_len);
        if (step >= length - offset)
            return;
        offset += step;
    }
}

ZResult ZNetlink::dump(uint16_t type, uint8_t family, ZNetlinkRecords& into) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return kZErrFail;
    // A number of our own per request, so that a late answer to another
    // request is not taken for this one.
    static std::atomic<uint32_t> s_sequence{1};
    const uint32_t sequence = s_sequence.fetch_add(1);
    struct {
        nlmsghdr header;
        rtgenmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.message.rtgen_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return kZErrFail;
    }
    // Large enough for any dump part the kernel sends (it sizes them to at
    // most 32 KiB); a truncated datagram fails the dump.
    std::vector<uint8_t> buffer(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    ZNetlinkRecords records;
    ZResult result = kZOK;
    while (!records.isDone) {
        // Rounded up: a remainder under a millisecond is still time to wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            result = kZErrFail;
            break;
        }
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender),
                                     &senderLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || static_cast<size_t>(n) > buffer.size()) {
            result = kZErrFail;
            break;
        }
        // Only the kernel (port 0) answers a dump.
        if (senderLength < sizeof sender || sender.nl_pid != 0)
            continue;
        // Every message of one datagram belongs to the same answer.
        nlmsghdr first;
        if (static_cast<size_t>(n) >= sizeof first) {
            std::memcpy(&first, buffer.data(), sizeof first);
            if (first.nlmsg_seq != sequence)
                continue;
        }
        parse(buffer.data(), static_cast<size_t>(n), records);
    }
    ::close(fd);
    if (result.ok() && records.error != 0)
        result = kZErrFail;
    if (result.failed())
        return result;
    into.links.insert(into.links.end(), records.links.begin(), records.links.end());
    into.addresses.insert(into.addresses.end(), records.addresses.begin(), records.addresses.end());
    into.routes.insert(into.routes.end(), records.routes.begin(), records.routes.end());
    into.isDone = true;
    return kZOK;
}

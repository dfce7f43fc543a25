#include "Platform/PeerCredentials/ZTCPPeerCredentialsLinux.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <new>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocket.h"

Z_DEFINE_CLASS_NAME(ZTCPPeerCredentialsLinux);
Z_REGISTER_IMPLEMENTATION(ZTCPPeerCredentialsLinux, ZTCPPeerCredentials, &ZTCPPeerCredentialsLinux::create, 1);

namespace {

// How long the kernel may take to answer the netlink lookup.
constexpr int kNetlinkTimeoutMilliseconds = 1000;

// The connection seen from our side: addresses in network byte order (4 bytes
// for IPv4 at the start of the array, 16 for IPv6), ports in host order.
struct Connection {
    int family = AF_UNSPEC;
    uint8_t localAddress[16] = {};
    uint16_t localPort = 0;
    uint8_t remoteAddress[16] = {};
    uint16_t remotePort = 0;

    size_t addressLength() const { return family == AF_INET ? 4 : 16; }
};

// Kernel TCP states of a full socket that a process owns. The others (a
// listener, a request, TIME_WAIT, closed) are not the peer: TIME_WAIT and
// request entries are reported with uid 0 whoever made the connection.
bool isOwnedState(unsigned state) {
    switch (state) {
    case 1:   // ESTABLISHED
    case 4:   // FIN_WAIT1
    case 5:   // FIN_WAIT2
    case 8:   // CLOSE_WAIT
    case 9:   // LAST_ACK
    case 11:  // CLOSING
        return true;
    default:
        return false;
    }
}

bool isV4Mapped(const uint8_t address[16]) {
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address, kPrefix, sizeof(kPrefix)) == 0;
}

void mapToV6(const uint8_t v4[4], uint8_t out[16]) {
    std::memset(out, 0, 16);
    out[10] = 0xFF;
    out[11] = 0xFF;
    std::memcpy(out + 12, v4, 4);
}

bool readAddress(const sockaddr_storage& storage, socklen_t length, int& family, uint8_t address[16],
                 uint16_t& port) {
    if (storage.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        family = AF_INET;
        std::memset(address, 0, 16);
        std::memcpy(address, &in.sin_addr, 4);
        port = ntohs(in.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        family = AF_INET6;
        std::memcpy(address, &in6.sin6_addr, 16);
        port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

// The four-tuple of a connected TCP socket. An IPv6 socket talking IPv4
// through mapped addresses is described as the IPv4 connection it is, since
// that is how the other side's socket is usually filed.
ZResult connectionOf(int descriptor, Connection& out) {
    if (descriptor < 0)
        return kZErrInvalidArguments;
    int type = 0;
    socklen_t typeLength = sizeof(type);
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return kZErrInvalidArguments;
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof(local);
    socklen_t remoteLength = sizeof(remote);
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(descriptor, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
        return kZErrInvalidArguments;
    int localFamily = AF_UNSPEC;
    int remoteFamily = AF_UNSPEC;
    if (!readAddress(local, localLength, localFamily, out.localAddress, out.localPort) ||
        !readAddress(remote, remoteLength, remoteFamily, out.remoteAddress, out.remotePort) ||
        localFamily != remoteFamily)
        return kZErrInvalidArguments;
    out.family = localFamily;
    if (out.family == AF_INET6 && isV4Mapped(out.localAddress) && isV4Mapped(out.remoteAddress)) {
        out.family = AF_INET;
        std::memmove(out.localAddress, out.localAddress + 12, 4);
        std::memset(out.localAddress + 4, 0, 12);
        std::memmove(out.remoteAddress, out.remoteAddress + 12, 4);
        std::memset(out.remoteAddress + 4, 0, 12);
    }
    return kZOK;
}

// MARK: NETLINK sock_diag

// One exact lookup of the peer's socket: its source is our remote end, its
// destination our local end. family and the addresses must agree (IPv4
// addresses in the first four bytes).
ZResult netlinkLookup(int family, const uint8_t peerSource[16], uint16_t peerSourcePort,
                      const uint8_t peerDestination[16], uint16_t peerDestinationPort, uint32_t& uid) {
    const int channel = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0)
        return kZErrNotImplemented;
    timeval timeout{};
    timeout.tv_sec = kNetlinkTimeoutMilliseconds / 1000;
    timeout.tv_usec = (kNetlinkTimeoutMilliseconds % 1000) * 1000;
    setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    const size_t addressLength = family == AF_INET ? 4 : 16;
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(peerSourcePort);
    message.request.id.idiag_dport = htons(peerDestinationPort);
    std::memcpy(message.request.id.idiag_src, peerSource, addressLength);
    std::memcpy(message.request.id.idiag_dst, peerDestination, addressLength);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(channel, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel));
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof(message))) {
        close(channel);
        return kZErrNotImplemented;
    }

    // nlmsghdr-aligned buffer; one answer is a few hundred bytes.
    alignas(nlmsghdr) char buffer[8192];
    ZResult result = kZErrNotFound;
    // Bounded: only the kernel answers, in one or two datagrams.
    for (int attempt = 0; attempt < 16; ++attempt) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof(from);
        ssize_t received = recvfrom(channel, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                                    &fromLength);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0) {
            result = kZErrNotImplemented;  // no answer in time, or the channel failed
            break;
        }
        if (from.nl_pid != 0)
            continue;  // only the kernel answers this request
        bool isDone = false;
        // Signed and as wide as the count, so the header macros' size checks
        // compare without sign conversion.
        ssize_t length = received;
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != message.header.nlmsg_seq)
                continue;
            if (header->nlmsg_type == NLMSG_DONE) {
                isDone = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                isDone = true;
                if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                    // ENOENT: no such socket (or no handler for the family, which
                    // the table fallback then answers).
                    result = error->error == -ENOENT ? ZResult(kZErrNotFound) : ZResult(kZErrNotImplemented);
                }
                break;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            isDone = true;
            // The kernel falls back to a listener when no connection matches;
            // only the exact connection, as a full socket, is the peer.
            if (answer->idiag_family == family && isOwnedState(answer->idiag_state) &&
                answer->id.idiag_sport == htons(peerSourcePort) &&
                answer->id.idiag_dport == htons(peerDestinationPort) &&
                std::memcmp(answer->id.idiag_src, peerSource, addressLength) == 0 &&
                std::memcmp(answer->id.idiag_dst, peerDestination, addressLength) == 0) {
                uid = answer->idiag_uid;
                result = kZOK;
            }
            break;
        }
        if (isDone)
            break;
        result = kZErrNotImplemented;  // nothing conclusive yet
    }
    close(channel);
    return result;
}

// MARK: /proc/net/tcp and tcp6

// "0100007F:1F90" into bytes and a port. The kernel prints each 32-bit word of
// the address as a host-order integer, so copying the word back in host order
// restores the network bytes.
bool parseProcAddress(const std::string& text, size_t addressLength, uint8_t address[16], uint16_t& port) {
    const size_t colon = text.find(':');
    if (colon != addressLength * 2 || text.size() != colon + 5)
        return false;
    for (size_t word = 0; word < addressLength / 4; ++word) {
        uint32_t value = 0;
        for (size_t i = 0; i < 8; ++i) {
            const char c = text[word * 8 + i];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else
                return false;
            value = value << 4 | digit;
        }
        std::memcpy(address + word * 4, &value, 4);
    }
    unsigned long parsedPort = 0;
    char* end = nullptr;
    const std::string portText = text.substr(colon + 1);
    parsedPort = std::strtoul(portText.c_str(), &end, 16);
    if (!end || *end != '\0' || parsedPort > 0xFFFF)
        return false;
    port = static_cast<uint16_t>(parsedPort);
    return true;
}

// Scans one table for the socket whose local end is (source) and remote end
// is (destination).
ZResult procLookup(const char* path, size_t addressLength, const uint8_t source[16], uint16_t sourcePort,
                   const uint8_t destination[16], uint16_t destinationPort, uint32_t& uid) {
    std::ifstream table(path);
    if (!table)
        return kZErrNotImplemented;
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, owner;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner))
            continue;
        uint8_t localAddress[16] = {};
        uint8_t remoteAddress[16] = {};
        uint16_t localPort = 0;
        uint16_t remotePort = 0;
        if (!parseProcAddress(local, addressLength, localAddress, localPort) ||
            !parseProcAddress(remote, addressLength, remoteAddress, remotePort))
            continue;
        if (localPort != sourcePort || remotePort != destinationPort ||
            std::memcmp(localAddress, source, addressLength) != 0 ||
            std::memcmp(remoteAddress, destination, addressLength) != 0)
            continue;
        char* end = nullptr;
        const unsigned long stateValue = std::strtoul(state.c_str(), &end, 16);
        if (!end || *end != '\0' || !isOwnedState(static_cast<unsigned>(stateValue)))
            continue;
        end = nullptr;
        errno = 0;
        const unsigned long long owned = std::strtoull(owner.c_str(), &end, 10);
        if (!end || *end != '\0' || errno != 0 || owned > 0xFFFFFFFFull)
            continue;
        uid = static_cast<uint32_t>(owned);
        return kZOK;
    }
    return kZErrNotFound;
}

}  // namespace

ZResult ZTCPPeerUserIdFromNetlink(int descriptor, uint32_t& uid) {
    Connection connection;
    ZResult result = connectionOf(descriptor, connection);
    if (result.failed())
        return result;
    result = netlinkLookup(connection.family, connection.remoteAddress, connection.remotePort,
                           connection.localAddress, connection.localPort, uid);
    if (result.ok() || connection.family != AF_INET)
        return result;
    // The peer may be an IPv6 socket speaking IPv4 through mapped addresses.
    uint8_t source[16];
    uint8_t destination[16];
    mapToV6(connection.remoteAddress, source);
    mapToV6(connection.localAddress, destination);
    ZResult mapped = netlinkLookup(AF_INET6, source, connection.remotePort, destination, connection.localPort, uid);
    return mapped.ok() ? mapped : result;
}

ZResult ZTCPPeerUserIdFromProcNet(int descriptor, uint32_t& uid) {
    Connection connection;
    ZResult result = connectionOf(descriptor, connection);
    if (result.failed())
        return result;
    if (connection.family == AF_INET6)
        return procLookup("/proc/net/tcp6", 16, connection.remoteAddress, connection.remotePort,
                          connection.localAddress, connection.localPort, uid);
    result = procLookup("/proc/net/tcp", 4, connection.remoteAddress, connection.remotePort,
                        connection.localAddress, connection.localPort, uid);
    if (result.ok())
        return result;
    uint8_t source[16];
    uint8_t destination[16];
    mapToV6(connection.remoteAddress, source);
    mapToV6(connection.localAddress, destination);
    ZResult mapped = procLookup("/proc/net/tcp6", 16, source, connection.remotePort, destination,
                                connection.localPort, uid);
    return mapped.ok() ? mapped : result;
}

ZResult ZTCPPeerUserId(int descriptor, uint32_t& uid) {
    ZResult result = ZTCPPeerUserIdFromNetlink(descriptor, uid);
    if (result.ok() || result == kZErrInvalidArguments)
        return result;
    return ZTCPPeerUserIdFromProcNet(descriptor, uid);
}

// MARK: ZTCPPeerCredentialsLinux

ZRef<ZObject> ZTCPPeerCredentialsLinux::create() { return ZRef<ZObject>(new ZTCPPeerCredentialsLinux()); }

void* ZTCPPeerCredentialsLinux::conformsTo(ZClassName name) { return ZConformsToChain<ZTCPPeerCredentialsLinux, ZTCPPeerCredentials>(this, name); }

ZResult ZTCPPeerCredentialsLinux::peerUserId(ZSocket* socket, uint32_t& uid) {
    if (!socket)
        return kZErrInvalidArguments;
    const ZNativeHandle handle = socket->nativeHandle();
    if (handle == kZNoNativeHandle)
        return kZErrInvalidArguments;
    return ZTCPPeerUserId(static_cast<int>(handle), uid);
}

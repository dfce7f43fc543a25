// ZUDPPathTransfer: one bulk transfer between two given addresses, over the
// reliable UDP transport or over kernel TCP with a chosen congestion control,
// so that both can be measured on the same network path (bench/scripts/
// lossy-path runs the two ends in two network namespaces). It also probes the
// path's round-trip time with UDP echoes.
//
//   ZUDPPathTransfer receive zudp|tcp ADDRESS PORT BYTES
//   ZUDPPathTransfer send zudp|CONGESTION_CONTROL ADDRESS PORT BYTES
//   ZUDPPathTransfer echo ADDRESS PORT
//   ZUDPPathTransfer rtt ADDRESS PORT COUNT
//
// The receiver and the echo server print "ready" once they listen. The
// receiver times the transfer from the first byte to the last and prints
//   bytes=N seconds=S MB_per_s=R        (MB: 10^6 bytes)
// The reliable UDP sender writes 64 KiB blocks alternately into channels 1
// and 2, as the loopback benchmark does; the TCP sender sets TCP_CONGESTION
// (reno, cubic...) on its socket before connecting. The rtt probe sends COUNT
// datagrams 20 ms apart and prints
//   rtt_ms min=A median=B max=C answered=N/COUNT
// IPv4 only; every wait has a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"

namespace {

constexpr double kTransferSeconds = 300;  // bound of a whole transfer
constexpr double kConnectSeconds = 10;
constexpr double kEchoIdleSeconds = 10;   // the echo server leaves when idle this long
constexpr double kProbeGapSeconds = 0.020;
constexpr double kProbeWaitSeconds = 2;   // for late answers after the last probe
constexpr size_t kChunk = 65536;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int millisecondsUntil(double deadline) {
    return static_cast<int>(std::max(0.0, deadline - now()) * 1000) + 1;
}

bool parseAddress(const char* text, const char* portText, sockaddr_in& address) {
    char* end = nullptr;
    unsigned long port = std::strtoul(portText, &end, 10);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    return end != portText && *end == '\0' && port > 0 && port < 65536 &&
           ::inet_pton(AF_INET, text, &address.sin_addr) == 1;
}

bool parseCount(const char* text, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value > 0;
}

ZRef<ZSocketEndpoint> endpointFor(const sockaddr_in& address) {
    return ZSocketEndpoint::endpointWithIPv4(address.sin_addr.s_addr, ntohs(address.sin_port));
}

void ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Counts received bytes and the times of the first and the last.
struct Tally {
    uint64_t bytes = 0;
    double first = 0;
    double last = 0;

    void add(uint64_t count) {
        if (count == 0)
            return;
        last = now();
        if (bytes == 0)
            first = last;
        bytes += count;
    }
    int report() const {
        const double seconds = last - first;
        std::printf("bytes=%llu seconds=%.4f MB_per_s=%.4f\n", static_cast<unsigned long long>(bytes), seconds,
                    seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0);
        return 0;
    }
};

int fail(const char* what) {
    std::fprintf(stderr, "ZUDPPathTransfer: %s\n", what);
    return 1;
}

int failWithErrno(const char* what) {
    std::fprintf(stderr, "ZUDPPathTransfer: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int failWithResult(const char* what, ZResult result) {
    std::fprintf(stderr, "ZUDPPathTransfer: %s: %d\n", what, result.code());
    return 1;
}

// MARK: Reliable UDP

int receiveZUDP(const sockaddr_in& address, uint64_t bytes) {
    ZRef<ZSocketZUDP> listener = ZSocketZUDP::socketBoundToEndpoint(endpointFor(address).get());
    if (!listener)
        return fail("cannot bind the listener");
    ZResult listened = listener->listen(1);
    if (listened.failed()) {
        listener->close();
        return failWithResult("listen", listened);
    }
    ready();
    ZRef<ZServerSocket> accepted;
    ZResult result = listener->acceptWithTimeout(accepted, kTransferSeconds);
    ZRef<ZSocketZUDP> server;
    server.reset(accepted ? ZConformsTo<ZSocketZUDP>(accepted) : nullptr);
    if (result.failed() || !server) {
        listener->close();
        return failWithResult("accept", result);
    }

    Tally tally;
    std::vector<uint8_t> buffer(kChunk);
    const double deadline = now() + kTransferSeconds;
    while (tally.bytes < bytes && now() < deadline) {
        uint32_t channel = 0;
        uint64_t count = 0;
        result = server->readPacket(channel, buffer.data(), buffer.size(), count);
        if (result == kZErrEmpty) {
            result = server->pollReadWithTimeout(0.2);
            if (result.failed() && result != kZErrEmpty)
                break;
            continue;
        }
        if (result.failed())
            break;
        tally.add(count);
    }
    server->close();
    listener->close();
    if (tally.bytes < bytes)
        return failWithResult("transfer ended early", result);
    return tally.report();
}

int sendZUDP(const sockaddr_in& address, uint64_t bytes) {
    ZRef<ZSocketZUDP> client = ZSocketZUDP::socketBoundToEndpoint(ZSocketEndpoint::endpointWithIPv4(INADDR_ANY, 0).get());
    if (!client)
        return fail("cannot bind the client");
    ZResult connected = client->connect(endpointFor(address).get());
    if (connected == kZErrInProgress)
        connected = client->pollWriteWithTimeout(kConnectSeconds);
    if (connected.failed()) {
        client->close();
        return failWithResult("connect", connected);
    }
    ZRef<ZOutputStream> streams[2] = {client->outputStreamForChannel(1), client->outputStreamForChannel(2)};
    if (!streams[0] || !streams[1]) {
        client->close();
        return fail("no channel streams");
    }
    const std::vector<uint8_t> chunk(kChunk, 0x5a);
    ZResult written = kZOK;
    for (uint64_t sent = 0, i = 0; sent < bytes && written.ok(); ++i) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - sent));
        written = streams[i % 2]->write(chunk.data(), length);
        sent += length;
    }
    // Returns once the peer acknowledged everything or the connection failed.
    client->waitForPendingWrites();
    const ZResult stored = client->storedError();
    client->close();
    if (written.failed())
        return failWithResult("write", written);
    if (stored.failed())
        return failWithResult("connection", stored);
    return 0;
}

// MARK: Kernel TCP

int receiveTCP(const sockaddr_in& address, uint64_t bytes) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0)
        return failWithErrno("listen");
    ready();
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, millisecondsUntil(now() + kTransferSeconds)) != 1)
        return fail("no connection");
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0)
        return failWithErrno("accept");

    Tally tally;
    std::vector<uint8_t> buffer(kChunk);
    const double deadline = now() + kTransferSeconds;
    while (tally.bytes < bytes) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, millisecondsUntil(deadline)) != 1)
            break;
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        tally.add(static_cast<uint64_t>(n));
    }
    ::close(fd);
    if (tally.bytes < bytes)
        return fail("transfer ended early");
    return tally.report();
}

int sendTCP(const char* congestionControl, const sockaddr_in& address, uint64_t bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failWithErrno("socket");
    if (::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, congestionControl, std::strlen(congestionControl)) != 0)
        return failWithErrno("TCP_CONGESTION");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return failWithErrno("connect");
    const std::vector<char> chunk(kChunk, 0x5a);
    for (uint64_t sent = 0; sent < bytes;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - sent));
        ssize_t n = ::send(fd, chunk.data(), length, MSG_NOSIGNAL);
        if (n <= 0)
            return failWithErrno("send");
        sent += static_cast<uint64_t>(n);
    }
    // The receiver closes once it has every byte; until then the kernel is
    // still sending.
    ::shutdown(fd, SHUT_WR);
    char byte = 0;
    pollfd readable{fd, POLLIN, 0};
    const bool isClosedByPeer =
        ::poll(&readable, 1, millisecondsUntil(now() + kTransferSeconds)) == 1 && ::recv(fd, &byte, 1, 0) == 0;
    char used[32] = {};
    socklen_t usedLength = sizeof(used) - 1;
    tcp_info info{};
    socklen_t infoLength = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, used, &usedLength) == 0 &&
        ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0)
        std::fprintf(stderr, "ZUDPPathTransfer: tcp %s retransmitted_segments=%u\n", used, info.tcpi_total_retrans);
    ::close(fd);
    return isClosedByPeer ? 0 : fail("the receiver did not confirm");
}

// MARK: Round-trip probes

int echo(const sockaddr_in& address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return failWithErrno("echo bind");
    ready();
    char buffer[256];
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(kEchoIdleSeconds * 1000)) != 1)
            break;
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n > 0)
            (void)::sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        // A lost answer shows as an unanswered probe, which the prober counts.
    }
    ::close(fd);
    return 0;
}

int probe(const sockaddr_in& address, uint64_t count) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return failWithErrno("probe socket");
    std::vector<double> sentAt(count, 0);
    std::vector<double> rtts;
    uint64_t next = 0;
    double nextAt = now();
    double deadline = nextAt + static_cast<double>(count) * kProbeGapSeconds + kProbeWaitSeconds;
    while (now() < deadline && rtts.size() < count) {
        if (next < count && now() >= nextAt) {
            sentAt[next] = now();
            if (::send(fd, &next, sizeof(next), 0) != sizeof(next))
                return failWithErrno("probe send");
            ++next;
            nextAt += kProbeGapSeconds;
        }
        pollfd readable{fd, POLLIN, 0};
        const double until = next < count ? std::min(nextAt, deadline) : deadline;
        if (::poll(&readable, 1, millisecondsUntil(until)) != 1)
            continue;
        uint64_t index = 0;
        if (::recv(fd, &index, sizeof(index), 0) == sizeof(index) && index < next && sentAt[index] > 0) {
            rtts.push_back((now() - sentAt[index]) * 1000);
            sentAt[index] = 0;  // a duplicate answer counts once
        }
    }
    ::close(fd);
    if (rtts.empty())
        return fail("no probe answered");
    std::sort(rtts.begin(), rtts.end());
    std::printf("rtt_ms min=%.2f median=%.2f max=%.2f answered=%zu/%llu\n", rtts.front(), rtts[rtts.size() / 2],
                rtts.back(), rtts.size(), static_cast<unsigned long long>(count));
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: ZUDPPathTransfer receive zudp|tcp ADDRESS PORT BYTES\n"
                 "       ZUDPPathTransfer send zudp|CONGESTION_CONTROL ADDRESS PORT BYTES\n"
                 "       ZUDPPathTransfer echo ADDRESS PORT\n"
                 "       ZUDPPathTransfer rtt ADDRESS PORT COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sockaddr_in address{};
    uint64_t count = 0;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && argc == 4 && parseAddress(argv[2], argv[3], address))
        return echo(address);
    if (mode == "rtt" && argc == 5 && parseAddress(argv[2], argv[3], address) && parseCount(argv[4], count) &&
        count <= 100000)
        return probe(address, count);
    if (argc != 6 || !parseAddress(argv[3], argv[4], address) || !parseCount(argv[5], count))
        return usage();
    const std::string protocol = argv[2];
    if (mode == "receive" && protocol == "zudp")
        return receiveZUDP(address, count);
    if (mode == "receive" && protocol == "tcp")
        return receiveTCP(address, count);
    if (mode == "send" && protocol == "zudp")
        return sendZUDP(address, count);
    if (mode == "send" && protocol.size() < 16)
        return sendTCP(argv[2], address, count);
    return usage();
}

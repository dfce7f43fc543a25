// Shared pieces of the reliable UDP socket tests: loopback endpoints, a
// manual clock, waiting with a bound, a raw UDP peer that speaks the
// datagrams by hand, and pattern streams with checksums.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "ArborModules/ZUDP/ZUDPClock.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"

namespace ZUDPTest {

// Generous bound for what should happen soon, on a loaded machine.
inline constexpr double kSoonSeconds = 10.0;

inline ZRef<ZSocketEndpoint> loopback(int32_t port, uint32_t hostOrderAddress = INADDR_LOOPBACK) {
    return ZSocketEndpoint::endpointWithIPv4(htonl(hostOrderAddress), port);
}

// Waits until the predicate holds or the time is up; answers the predicate.
inline bool waitUntil(const std::function<bool()>& predicate, double seconds = kSoonSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A clock the test moves by hand.
class ManualClock : public ZUDPClock {
public:
    static ZRef<ManualClock> create(double start = 1000.0) {
        ZRef<ManualClock> clock(new ManualClock);
        clock->m_now = start;
        return clock;
    }
    double now() override { return m_now.load(); }
    void advance(double seconds) { m_now = m_now.load() + seconds; }

private:
    std::atomic<double> m_now{0};
};

// A listener on 127.0.0.1 with an ephemeral port (out), listening.
inline ZRef<ZSocketZUDP> loopbackListener(int32_t& port, ZUDPClock* clock = nullptr) {
    ZRef<ZSocketZUDP> listener = ZSocketZUDP::socketBoundToEndpoint(loopback(0).get());
    if (!listener)
        return nullptr;
    if (clock)
        listener->setClock(clock);
    if (listener->listen(5).failed())
        return nullptr;
    ZRef<ZSocketEndpoint> local = listener->localEndpoint();
    port = local ? local->port() : 0;
    return port > 0 ? listener : nullptr;
}

// A client on its own UDP socket, connecting to the port (not waited for).
inline ZRef<ZSocketZUDP> connectingClient(int32_t port, ZUDPClock* clock = nullptr) {
    ZRef<ZSocketZUDP> client = ZSocketZUDP::socketBoundToEndpoint(loopback(0).get());
    if (!client)
        return nullptr;
    if (clock)
        client->setClock(clock);
    if (client->connect(loopback(port).get()) != kZErrInProgress)
        return nullptr;
    return client;
}

// A plain UDP socket that sends and receives the transport's datagrams by
// hand, to play a peer that misbehaves or goes silent.
class RawPeer {
public:
    explicit RawPeer(uint32_t hostOrderAddress = INADDR_LOOPBACK) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(hostOrderAddress);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawPeer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int32_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    // Sends the packet to the port on 127.0.0.1 (the last sender when 0).
    bool send(const ZUDPPacket& packet, int32_t toPort = 0) {
        uint8_t datagram[kZUDPReadBufferSize];
        uint32_t length = 0;
        if (ZUDPPacket::writePlain(packet, datagram, sizeof(datagram), length).failed())
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(toPort ? toPort : m_lastPort));
        return ::sendto(m_fd, datagram, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(length);
    }
    bool sendControl(uint8_t type, int32_t toPort = 0, uint16_t transmissionId = 1) {
        ZUDPPacket packet;
        packet.type = type;
        packet.transmissionId = transmissionId;
        std::memcpy(packet.magic, kZUDPMagic, sizeof(packet.magic));
        packet.receiveSpace = kZUDPReceiveCapacity;
        return send(packet, toPort);
    }

    // The next datagram within the time, parsed; false when none came.
    bool receive(ZUDPPacket& packet, double seconds = kSoonSeconds) {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(seconds * 1000)) <= 0)
            return false;
        uint8_t datagram[kZUDPReadBufferSize];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        ssize_t n = ::recvfrom(m_fd, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return false;
        m_lastPort = ntohs(from.sin_port);
        return ZUDPPacket::parse(packet, datagram, static_cast<uint32_t>(n), kZUDPPayloadCapacity).ok();
    }
    // The next datagram of the type within the time; others are skipped.
    bool receiveType(uint8_t type, ZUDPPacket& packet, double seconds = kSoonSeconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            if (receive(packet, left) && packet.type == type)
                return true;
        }
    }
    // Counts the datagrams of the type that arrive within the time.
    int countType(uint8_t type, double seconds) {
        int n = 0;
        ZUDPPacket packet;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return n;
            if (receive(packet, left) && packet.type == type)
                ++n;
        }
    }

private:
    int m_fd = -1;
    int32_t m_lastPort = 0;
};

// A repeatable byte stream for a channel: byte i of stream `seed`.
inline uint8_t patternByte(uint32_t seed, uint64_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) << 32);
    x ^= x >> 29;
    return static_cast<uint8_t>(x * 0xBF58476D1CE4E5B9ull >> 56);
}
inline std::vector<uint8_t> pattern(uint32_t seed, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = patternByte(seed, i);
    return bytes;
}
// FNV-1a, for comparing what arrived with what was sent.
inline uint64_t checksum(const uint8_t* bytes, size_t length) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

}  // namespace ZUDPTest

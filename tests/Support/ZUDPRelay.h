// ZUDPRelay: a lossy UDP relay on 127.0.0.1 for the reliable UDP tests and
// benchmark. The client sends to the relay's front port; the relay forwards
// every datagram from its back socket to the server, and the server's answers
// back to the client that spoke last. Each direction has its own impairments:
// a drop rate, a duplicate rate, a reorder rate (the datagram is held back
// so that later ones overtake it) and a fixed delay, all drawn from a seeded
// generator so that a run is repeatable.
//
// Header-only so that the test program and the benchmark program share one
// copy without a library of their own. Plain POSIX sockets and one thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

class ZUDPRelay {
public:
    struct Impairment {
        double dropRate = 0;        // 0..1: share of datagrams dropped
        double duplicateRate = 0;   // 0..1: share sent twice
        double reorderRate = 0;     // 0..1: share held back by reorderSeconds
        double reorderSeconds = 0.003;
        double delaySeconds = 0;    // added to every datagram
        bool blocked = false;       // drop everything (a peer gone silent)
    };
    struct Counters {
        uint64_t forwarded = 0;
        uint64_t dropped = 0;
        uint64_t duplicated = 0;
        uint64_t reordered = 0;
    };
    enum Direction { kToServer = 0, kToClient = 1 };

    // Relays to the server's port on 127.0.0.1; seed fixes the generator.
    ZUDPRelay(uint16_t serverPort, uint32_t seed) : m_random{std::mt19937(seed), std::mt19937(seed * 7919u + 1u)} {
        m_front = openSocket(0);
        m_back = openSocket(0);
        m_server = loopback(serverPort);
        if (m_front >= 0 && m_back >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~ZUDPRelay() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_front >= 0)
            ::close(m_front);
        if (m_back >= 0)
            ::close(m_back);
    }
    ZUDPRelay(const ZUDPRelay&) = delete;
    ZUDPRelay& operator=(const ZUDPRelay&) = delete;

    bool isRunning() const { return m_thread.joinable(); }
    // The port the client connects to.
    uint16_t frontPort() const { return localPort(m_front); }

    void setImpairment(Direction direction, const Impairment& impairment) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_impairment[direction] = impairment;
    }
    void setBlocked(Direction direction, bool isBlocked) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_impairment[direction].blocked = isBlocked;
    }
    // Sees every datagram as it arrives, before the impairments (relay
    // thread). Set it before traffic starts.
    using Observer = std::function<void(Direction, const uint8_t*, size_t)>;
    void setObserver(Observer observer) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_observer = std::move(observer);
    }
    Counters counters(Direction direction) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counters[direction];
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        int direction;
        std::vector<uint8_t> bytes;
    };

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static int openSocket(uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        sockaddr_in address = loopback(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static uint16_t localPort(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    void send(int direction, const std::vector<uint8_t>& bytes) {
        if (direction == kToServer) {
            ::sendto(m_back, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&m_server),
                     sizeof(m_server));
        } else if (m_hasClient) {
            ::sendto(m_front, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&m_client),
                     sizeof(m_client));
        }
    }

    // Applies the direction's impairments to one datagram.
    void arrived(int direction, const uint8_t* bytes, size_t length, Clock::time_point now) {
        Impairment impairment;
        Observer observer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            impairment = m_impairment[direction];
            observer = m_observer;
        }
        if (observer)
            observer(static_cast<Direction>(direction), bytes, length);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::mt19937& random = m_random[direction];
        double dropDraw = uniform(random);
        double duplicateDraw = uniform(random);
        double reorderDraw = uniform(random);
        std::lock_guard<std::mutex> guard(m_lock);
        Counters& counters = m_counters[direction];
        if (impairment.blocked || dropDraw < impairment.dropRate) {
            ++counters.dropped;
            return;
        }
        double delay = impairment.delaySeconds;
        if (reorderDraw < impairment.reorderRate) {
            delay += impairment.reorderSeconds;
            ++counters.reordered;
        }
        int copies = duplicateDraw < impairment.duplicateRate ? 2 : 1;
        if (copies == 2)
            ++counters.duplicated;
        ++counters.forwarded;
        auto due = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
        for (int i = 0; i < copies; ++i)
            m_held.push_back(Held{due, direction, std::vector<uint8_t>(bytes, bytes + length)});
    }

    void releaseDue(Clock::time_point now) {
        std::vector<Held> due;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Stable: datagrams due at the same time keep their order.
            std::vector<Held> later;
            for (Held& held : m_held)
                (held.due <= now ? due : later).push_back(std::move(held));
            m_held.swap(later);
        }
        std::stable_sort(due.begin(), due.end(), [](const Held& a, const Held& b) { return a.due < b.due; });
        for (const Held& held : due)
            send(held.direction, held.bytes);
    }

    int nextTimeoutMs(Clock::time_point now) {
        std::lock_guard<std::mutex> guard(m_lock);
        int timeout = 20;
        for (const Held& held : m_held) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held.due - now).count();
            if (left < 0)
                left = 0;
            if (left < timeout)
                timeout = static_cast<int>(left);
        }
        return timeout;
    }

    void run() {
        uint8_t buffer[65536];
        while (!m_stop) {
            pollfd fds[2] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
            ::poll(fds, 2, nextTimeoutMs(Clock::now()));
            // Drain both sockets, then send what is due.
            for (int round = 0; round < 256; ++round) {
                bool any = false;
                sockaddr_in from{};
                socklen_t fromLength = sizeof(from);
                ssize_t n = ::recvfrom(m_front, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                                       &fromLength);
                if (n >= 0) {
                    m_client = from;
                    m_hasClient = true;
                    arrived(kToServer, buffer, static_cast<size_t>(n), Clock::now());
                    any = true;
                }
                n = ::recvfrom(m_back, buffer, sizeof(buffer), 0, nullptr, nullptr);
                if (n >= 0) {
                    arrived(kToClient, buffer, static_cast<size_t>(n), Clock::now());
                    any = true;
                }
                if (!any)
                    break;
            }
            releaseDue(Clock::now());
        }
    }

    int m_front = -1;  // faces the client
    int m_back = -1;   // faces the server
    sockaddr_in m_server{};
    sockaddr_in m_client{};  // relay thread only
    bool m_hasClient = false;
    std::mt19937 m_random[2];  // relay thread only
    std::mutex m_lock;         // guards the impairments, counters and held datagrams
    Impairment m_impairment[2];
    Counters m_counters[2];
    std::vector<Held> m_held;
    Observer m_observer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// TunRelay: the impaired path between two network namespaces. It attaches to
// one TUN device in each namespace and forwards every IP packet read from one
// device into the other, after dropping a share of them and holding the rest
// for a fixed one-way delay. Both directions get the same impairment; each
// direction draws its drops from a generator of its own, seeded from the
// command line, so the n-th packet of a direction meets the same fate in every
// run with that seed whatever the protocol.
//
//   TunRelay NETNS_A DEVICE_A NETNS_B DEVICE_B LOSS DELAY_MS SEED
//
// NETNS_* are namespace files (/run/netns/NAME); the devices must exist there
// already (persistent, IFF_TUN without packet information). The relay prints
// "ready" once both are attached, runs until SIGTERM or SIGINT, then prints one
// line of counters per direction:
//   a_to_b packets=N forwarded=N dropped=N overflow=N write_failures=N
// where overflow counts packets dropped because more than kMaxQueued were held
// (a bound on memory that a path of this kind never reaches in practice), and
// a last line with the share of one core the relay kept busy:
//   relay cpu_share=F
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxQueued = 20000;  // packets held per direction
constexpr size_t kMaxPacket = 65536;
constexpr int kReadBurst = 64;  // packets taken from one device per wake-up

int64_t nowNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Opens the named TUN device inside the namespace; -1 after printing why.
int attachTun(const char* namespacePath, const char* device) {
    int ns = ::open(namespacePath, O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "TunRelay: cannot enter %s: %s\n", namespacePath, std::strerror(errno));
        if (ns >= 0)
            ::close(ns);
        return -1;
    }
    ::close(ns);
    // The device is looked up in the namespace the descriptor was opened in.
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", device);
    if (fd < 0 || ::ioctl(fd, TUNSETIFF, &request) != 0) {
        std::fprintf(stderr, "TunRelay: cannot attach %s in %s: %s\n", device, namespacePath, std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

struct Held {
    int64_t due = 0;
    std::vector<uint8_t> bytes;
};

// One direction: packets read from `from`, held, then written to `to`.
struct Direction {
    Direction(const char* name, int from, int to, uint64_t seed) : name(name), from(from), to(to), random(seed) {}

    const char* name;
    int from;
    int to;
    std::mt19937_64 random;
    std::deque<Held> held;  // in arrival order, so also in order of due time
    uint64_t packets = 0;
    uint64_t forwarded = 0;
    uint64_t dropped = 0;
    uint64_t overflow = 0;
    uint64_t writeFailures = 0;
};

bool parseDouble(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    double loss = 0;
    double delayMs = 0;
    char* seedEnd = nullptr;
    const uint64_t seed = argc == 8 ? std::strtoull(argv[7], &seedEnd, 10) : 0;
    if (argc != 8 || !parseDouble(argv[5], loss) || !parseDouble(argv[6], delayMs) || seedEnd == argv[7] ||
        *seedEnd != '\0' || loss < 0 || loss > 1 || delayMs < 0 || delayMs > 10000) {
        std::fprintf(stderr, "usage: TunRelay NETNS_A DEVICE_A NETNS_B DEVICE_B LOSS(0..1) DELAY_MS SEED\n");
        return 2;
    }
    const int64_t delay = static_cast<int64_t>(delayMs * 1e6);

    // Signals arrive through a descriptor, so the loop sees them between packets.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0)
        return 1;
    int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    int a = attachTun(argv[1], argv[2]);
    int b = attachTun(argv[3], argv[4]);
    if (signals < 0 || a < 0 || b < 0)
        return 1;

    Direction directions[2] = {Direction("a_to_b", a, b, seed * 2 + 1), Direction("b_to_a", b, a, seed * 2 + 2)};
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<uint8_t> buffer(kMaxPacket);
    const int64_t start = nowNanoseconds();
    for (bool isStopping = false; !isStopping;) {
        // Send what is due, then sleep until the next packet is due or one arrives.
        int64_t now = nowNanoseconds();
        int64_t wait = -1;
        for (Direction& direction : directions) {
            while (!direction.held.empty() && direction.held.front().due <= now) {
                const std::vector<uint8_t>& bytes = direction.held.front().bytes;
                if (::write(direction.to, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
                    ++direction.forwarded;
                else
                    ++direction.writeFailures;
                direction.held.pop_front();
            }
            if (!direction.held.empty()) {
                int64_t until = direction.held.front().due - now;
                wait = wait < 0 ? until : std::min(wait, until);
            }
        }
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {signals, POLLIN, 0}};
        timespec timeout{wait / 1000000000, wait % 1000000000};
        if (::ppoll(fds, 3, wait < 0 ? nullptr : &timeout, nullptr) < 0 && errno != EINTR) {
            std::perror("TunRelay: ppoll");
            return 1;
        }
        if (fds[2].revents)
            isStopping = true;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            Direction& direction = directions[i];
            for (int n = 0; n < kReadBurst; ++n) {
                ssize_t length = ::read(direction.from, buffer.data(), buffer.size());
                if (length < 0 && errno != EAGAIN && errno != EINTR) {
                    std::perror("TunRelay: read");  // the device went away
                    isStopping = true;
                }
                if (length <= 0)
                    break;  // drained for now
                ++direction.packets;
                if (uniform(direction.random) < loss) {
                    ++direction.dropped;
                    continue;
                }
                if (direction.held.size() >= kMaxQueued) {
                    ++direction.overflow;
                    continue;
                }
                direction.held.push_back(
                    Held{nowNanoseconds() + delay, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)});
            }
        }
    }
    for (const Direction& direction : directions)
        std::printf("%s packets=%llu forwarded=%llu dropped=%llu overflow=%llu write_failures=%llu\n", direction.name,
                    static_cast<unsigned long long>(direction.packets),
                    static_cast<unsigned long long>(direction.forwarded),
                    static_cast<unsigned long long>(direction.dropped),
                    static_cast<unsigned long long>(direction.overflow),
                    static_cast<unsigned long long>(direction.writeFailures));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double wall = static_cast<double>(nowNanoseconds() - start) / 1e9;
    std::printf("relay cpu_share=%.4f\n", wall > 0 ? cpu / wall : 0.0);
    return 0;
}

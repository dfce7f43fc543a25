// Cheap input from one peer, as fast as it can send it, against the real
// Warden: a local user with no session flooding the RPC port with check-ins
// it is refused and never reading the answers, and a remote peer flooding
// the direct-connection port with records before it authenticated and the
// ZUDP port with datagrams that are no packets. Each costs the service no
// lasting memory, and its log keeps what came before: the flood's lines of
// each kind are written a few at a time and the rest counted, to the last
// one, in summaries ("… N more from PEER in S s (KIND)").
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "EndToEnd/WardenWithTrayAgentTest.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

namespace {

using namespace warden_e2e;

constexpr char kUserPort[] = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";
constexpr char kStartLine[] = "----------------------------- starting ----------------------------";
// At most this many lines of one kind from one peer per window of the log's
// limit: its ten lines and the summary.
constexpr size_t kLinesPerWindow = 11;

// The service's resident memory, in KiB (0 when it cannot be read).
size_t residentKiB(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10);
}

// Every log file Warden wrote, the oldest first.
std::string logOf(const Folder& folder) {
    std::string text;
    for (int i = 9; i >= 1; --i)
        text += readFile(folder / ("Logs/WardenManager.log." + std::to_string(i)));
    return text + readFile(folder / "Logs/WardenManager.log");
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The lines of a kind: those written, and those the summaries for the peer
// count ("… 12,345 more from PEER in S s (KIND)").
struct KindCount {
    size_t written = 0;
    size_t summarised = 0;
    size_t summaries = 0;
};

KindCount countKind(const std::string& log, const std::string& written, const std::string& peer,
                    const std::string& kind) {
    KindCount count;
    count.written = occurrences(log, written);
    const std::string lead = "\u2026 ";
    const std::string tail = " (" + kind + ")\n";
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + tail.size())) {
        const size_t start = log.rfind(lead, at);
        const size_t from = log.find(" more from " + peer + " in ", start);
        if (start == std::string::npos || from == std::string::npos || from > at)
            continue;
        std::string digits;
        for (size_t i = start + lead.size(); i < from; ++i)
            if (log[i] != ',')
                digits += log[i];
        count.summarised += std::strtoull(digits.c_str(), nullptr, 10);
        ++count.summaries;
    }
    return count;
}

bool writeSettings(const Folder& folder, const std::string& extra) {
    return writeFile(folder / "settings.tlasettings",
                     "should_connect_after_start=false\nenable_auto_update=false\nenable_cloud_connections=false\n"
                     "tlp_publish_bonjour=false\ndirect_publish_bonjour=false\n" + extra,
                     0600);
}

// uid 65534, with no session, floods refused check-ins on as many
// connections as the service holds for one user, and reads nothing until it
// has sent them all.
TEST(WardenFloodTest, ALocalUsersRefusedCheckInsCostNoMemoryAndKeepTheHistory) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs the service and acts as another user";
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_TRUE(writeSettings(folder, ""));
    // Without the sanitizer's quarantine of freed memory (when it runs under
    // one): what is measured is the service's own.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Process warden(folder, {},
                   {{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=0"}});
    ASSERT_TRUE(warden.waitFor("starting local server at", kStartSeconds)) << warden.output();
    ZRef<ZNumber> port(ZConformsTo<ZNumber>(
        ZFileManagerRegistry::manager()->valueAtPath(ZString::constant(kUserPort).get()).get()));
    ASSERT_TRUE(port);
    const size_t before = residentKiB(warden.pid());
    ASSERT_GT(before, 0u);

    constexpr int kConnections = 16;  // what the service holds for one user
    constexpr int kMessages = 2500;
    Process flood({"/usr/bin/python3", sourceDir() + "/tests/Service/RPC/rpc_flood.py",
                   std::to_string(port->intValue()), std::to_string(kConnections), std::to_string(kMessages)});
    ASSERT_TRUE(flood.waitFor("sent\n", 10 * kStartSeconds, {&warden})) << flood.output();
    // Read to the end: the service read every message before it closed the
    // connection, and answered each connection once.
    ASSERT_TRUE(flood.writeLine("finish"));
    ASSERT_TRUE(flood.waitFor("ended", 3 * kStartSeconds, {&warden})) << flood.output();
    EXPECT_TRUE(flood.saw("replies " + std::to_string(kConnections) + " ended " + std::to_string(kConnections)))
        << flood.output();
    // No lasting memory: back within a tenth of where it was (and a few MiB,
    // for what a first flood makes once: the peers' log windows, thread
    // stacks), once the allocator has handed back what it freed.
    const size_t bound = before + before / 10 + 4096;
    size_t after = residentKiB(warden.pid());
    const double until = warden_test::monotonicNow() + kStartSeconds;
    while (after > bound && warden_test::monotonicNow() < until) {
        (void)warden.waitFor("\x01", 0.5);  // reads Warden's output meanwhile
        after = residentKiB(warden.pid());
    }
    EXPECT_LE(after, bound) << "before " << before << " KiB, after " << after << " KiB";

    warden.signal(SIGINT);
    EXPECT_EQ(warden.waitForExit(kStartSeconds), 255) << warden.output();
    const std::string log = logOf(folder);
    EXPECT_NE(log.find(kStartLine), std::string::npos) << "the history before the flood is gone";
    const KindCount got =
        countKind(log, "] RPC: got message: updateState.\n", "local uid 65534", "RPC: got message: %s.");
    EXPECT_EQ(got.written + got.summarised, static_cast<size_t>(kConnections * kMessages));
    EXPECT_LE(got.written, kLinesPerWindow * (got.summaries + 1)) << got.written << " lines written";
    EXPECT_GT(got.summaries, 0u);
}

// A remote peer sends a hello and then pings before it authenticated, each
// answered with an error; and datagrams that are no ZUDP packets to the ZUDP
// listener on the machine's interface address.
TEST(WardenFloodTest, ARemotePeersRecordsAndDatagramsKeepTheHistory) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    const int port = freePort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(writeSettings(folder, "enable_direct_connections=true\nshould_connect_after_start=true\ndirect_port=" +
                                          std::to_string(port) + "\naccess_code_type=custom\naccess_code_value=" +
                                          kAccessCode + "\n"));
    Process warden(folder, {}, {{"HOME", folder.path()}});
    ASSERT_TRUE(warden.waitFor("starting local TCP server at 0.0.0.0:" + std::to_string(port), kStartSeconds))
        << warden.output();

    // The pings on TCP, read as they are answered; then the sending half
    // ends, and the service, having read every ping, closes the connection.
    constexpr int kPings = 40000;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    std::string records = std::string("\x00\x00\x0f\x00", 4) + std::string("TLP001.004.000", 14) + '\0';
    for (int i = 0; i < kPings; ++i)
        records += std::string("\x02\x7c", 2);
    size_t sent = 0;
    size_t answered = 0;
    const double end = warden_test::monotonicNow() + 10 * kStartSeconds;
    bool isClosed = false;
    char buffer[65536];
    while (!isClosed && warden_test::monotonicNow() < end) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < records.size() ? POLLOUT : 0)), 0};
        ASSERT_GE(poll(&p, 1, 1000), 0);
        if ((p.revents & POLLOUT) != 0) {
            const ssize_t n = send(fd, records.data() + sent, std::min<size_t>(65536, records.size() - sent),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<size_t>(n);
            if (sent == records.size())
                ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            isClosed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            answered += n > 0 ? static_cast<size_t>(n) : 0;
        }
        (void)warden.waitFor("\x01", 0.001);  // reads Warden's output meanwhile
    }
    close(fd);
    ASSERT_TRUE(isClosed) << sent << " bytes sent, " << answered << " answered";
    ASSERT_EQ(sent, records.size());

    // Datagrams whose first byte is no packet type, on the first IPv4
    // interface address the service listens on.
    const std::string announce = "starting local ZUDP server at ";
    (void)warden.waitFor(announce, 10.0);  // none when the machine has no interface address
    std::string address;
    const std::string output = warden.output();
    for (size_t at = output.find(announce); at != std::string::npos && address.empty();
         at = output.find(announce, at + 1)) {
        const size_t start = at + announce.size();
        const std::string endpoint = output.substr(start, output.find('\n', start) - start);
        if (endpoint.find(':') == endpoint.rfind(':') && endpoint.ends_with(":" + std::to_string(port)))
            address = endpoint.substr(0, endpoint.find(':'));
    }
    constexpr int kDatagrams = 20000;
    if (!address.empty()) {
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(udp, 0);
        sockaddr_in listener = to;
        ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &listener.sin_addr), 1);
        std::mt19937 random(7);
        std::vector<uint8_t> datagram(100);
        for (int i = 0; i < kDatagrams; ++i) {
            for (uint8_t& byte : datagram)
                byte = static_cast<uint8_t>(random());
            datagram[0] = static_cast<uint8_t>(0x80 | datagram[0]);
            ASSERT_EQ(sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&listener),
                             sizeof listener),
                      static_cast<ssize_t>(datagram.size()));
        }
        close(udp);
        // The first lines of the window show that they arrive.
        const std::string line = "] depacketize failed, ignoring packet: type ";
        const double until = warden_test::monotonicNow() + kStartSeconds;
        while (occurrences(warden.output(), line) < kLinesPerWindow - 1 && warden_test::monotonicNow() < until)
            (void)warden.waitFor("\x01", 0.2);
    }

    warden.signal(SIGINT);
    EXPECT_EQ(warden.waitForExit(kStartSeconds), 255) << warden.output();
    const std::string log = logOf(folder);
    EXPECT_NE(log.find(kStartLine), std::string::npos) << "the history before the flood is gone";
    const KindCount pings =
        countKind(log, "] client is not authenticated, but requesting ", "127.0.0.1",
                  "client is not authenticated, but requesting %u command, sending server error to it");
    EXPECT_EQ(pings.written + pings.summarised, static_cast<size_t>(kPings));
    EXPECT_LE(pings.written, kLinesPerWindow * (pings.summaries + 1)) << pings.written << " lines written";
    if (address.empty())
        GTEST_SKIP() << "The machine has no IPv4 interface address for a ZUDP listener.";
    // Datagrams the kernel dropped never reached the service: at most all
    // of them are counted.
    const KindCount datagrams = countKind(log, "] depacketize failed, ignoring packet: type ", address,
                                          "depacketize failed, ignoring packet: type %d, %u bytes");
    EXPECT_LE(datagrams.written + datagrams.summarised, static_cast<size_t>(kDatagrams));
    EXPECT_GE(datagrams.written, kLinesPerWindow - 1);
    EXPECT_LE(datagrams.written, kLinesPerWindow * (datagrams.summaries + 1)) << datagrams.written << " lines written";
}

}  // namespace

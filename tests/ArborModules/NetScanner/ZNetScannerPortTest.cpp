#include "ArborModules/NetScanner/ZNetScannerPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/NetScanner/ZNetScannerServer.h"
#include "ArborModules/NetScanner/ZNetScannerService.h"
#include "ArborModules/NetScanner/ZNetScannerServiceRFB.h"
#include "Support/ZPeerCommand.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool mustRun() {
    const char* ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

ZRef<ZSocketEndpoint> loopback(int32_t port) {
    return ZSocketEndpoint::endpointWithAddressString(ZString::stringWithUTF8String("127.0.0.1").get(), port);
}

// A loopback port nobody listens on (bound, read and released at once).
int32_t freePort() {
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), /*reuseAddress=*/false);
    const int32_t port = socket ? socket->localEndpoint()->port() : 0;
    if (socket)
        socket->close();
    return port;
}

// A listener that never accepts and never sends: connections complete in
// the kernel's backlog and stay silent.
struct SilentListener {
    ZRef<ZServerSocket> socket;
    int32_t port = 0;
    SilentListener() {
        socket = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), /*reuseAddress=*/false);
        if (socket && socket->listen(64).ok())
            port = socket->localEndpoint()->port();
    }
};

// An outside program, started with its standard output and error on one
// pipe, stopped by its process id.
class Peer {
public:
    ~Peer() { stop(); }
    bool start(const std::vector<std::string>& arguments) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_output = fds[0];
        if (spawned != 0) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    // Reads the program's output until it holds the text, the program ends
    // or the time passes; true when it holds the text.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (m_text.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_output, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(m_output, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_text.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string& text() const { return m_text; }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_output >= 0) {
            close(m_output);
            m_output = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_text;
};

// Records the scanner's calls; waits on them with a deadline.
class Observer : public ZObject {
public:
    static ZRef<Observer> attach(ZNetScannerPort* scanner) {
        ZRef<Observer> observer(new Observer);
        scanner->serverFoundObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::found));
        scanner->finishedObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::finished));
        return observer;
    }
    void found(ZNetScannerPort* scanner, ZNetScannerServer* host) {
        std::lock_guard<std::mutex> guard(m_lock);
        foundHosts.push_back(host);
        m_changed.notify_all();
    }
    void finished(ZNetScannerPort* scanner) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++finishedCount;
        m_changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = 30s) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, bound, condition);
    }
    std::vector<ZNetScannerServer*> foundHosts;  // guarded by m_lock
    int finishedCount = 0;                       // guarded by m_lock
    std::mutex m_lock;

protected:
    ~Observer() override = default;

private:
    std::condition_variable m_changed;
};

struct Scan {
    ZRef<ZNetScannerPort> scanner = ZNetScannerPort::create();
    ZRef<ZNetScannerServer> host;
    ZRef<Observer> observer = Observer::attach(scanner.get());
    explicit Scan(const char* hostText = "127.0.0.1") {
        host = ZNetScannerServer::serverWithHost(ZString::stringWithUTF8String(hostText).get());
        scanner->setServers(ZArray::arrayWithObject(host.get()).get());
    }
    ~Scan() { scanner->stop(); }
    ZRef<ZNetScannerService> add(int32_t kind, int32_t port) {
        ZRef<ZNetScannerService> probe = ZNetScannerService::serviceWithType(kind, port, false, 0, 0);
        host->addService(probe.get());
        return probe;
    }
};

// Counts connections open at once: accepts on a port it prints, reads
// nothing, and once the expected number of connections has been closed by
// the peer, prints the most that were open together.
constexpr char kConcurrencyCounter[] = R"PY(
import selectors, socket, sys
expected = int(sys.argv[1])
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(64)
print(listener.getsockname()[1], flush=True)
sel = selectors.DefaultSelector()
sel.register(listener, selectors.EVENT_READ)
open_now, most, closed = set(), 0, 0
def take_ends(events):
    global closed
    for key, _ in events:
        if key.fileobj is not listener and key.fileobj.recv(1) == b'':
            sel.unregister(key.fileobj); open_now.discard(key.fileobj); key.fileobj.close(); closed += 1
while closed < expected:
    events = sel.select(30)
    if not events: break
    # Ends first: a close sent before a later connect counts before it.
    take_ends(events)
    for key, _ in events:
        if key.fileobj is listener:
            c, _ = listener.accept()
            sel.register(c, selectors.EVENT_READ); open_now.add(c)
    if len(open_now) > most:
        # Under load a close can reach this side after a connect made
        # later (the two travel through different CPUs' queues): wait a
        # moment for ends before counting. Probes held open together stay
        # open for the scanner's probe time-out, far longer than this.
        take_ends(sel.select(0.1))
        most = max(most, len(open_now))
print('most', most, 'closed', closed, flush=True)
)PY";

}  // namespace

// Real servers: TigerVNC's Xvnc and OpenSSH's sshd are found (VNC with its
// version, SSH after exactly 4 bytes); a silent listener times out as RFB
// but passes as RDP; a closed port is not found; the scan then finishes.
TEST(ZNetScannerPortTest, ProbesRealServers) {
    Peer vnc;
    const int32_t vncPort = freePort();
    const bool hasVNC = vnc.start({"/usr/bin/Xvnc", "-displayfd", "1", "-rfbport", std::to_string(vncPort), "-interface",
                                   "127.0.0.1", "-SecurityTypes", "None", "-geometry", "64x64", "-nolisten", "tcp"}) &&
                        vnc.waitForOutput("Listening for VNC connections");
    // sshd needs its privilege separation folder and a host key of its own.
    (void)mkdir("/run/sshd", 0755);
    Peer ssh;
    const int32_t sshPort = freePort();
    const std::string key = "/tmp/telvane-scanner-hostkey-" + std::to_string(getpid());
    (void)unlink(key.c_str());
    const bool hasKey = ZRunPeerCommand("ssh-keygen -q -t ed25519 -N '' -f " + key).ok;
    const bool hasSSH = hasKey && ssh.start({"/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-h", key, "-p",
                                             std::to_string(sshPort), "-o", "ListenAddress=127.0.0.1", "-o", "PidFile=none"}) &&
                        ssh.waitForOutput("Server listening");
    // sshd reads the key again for every connection: removed at the end.
    struct KeyRemover {
        std::string path;
        ~KeyRemover() {
            (void)unlink(path.c_str());
            (void)unlink((path + ".pub").c_str());
        }
    } keyRemover{key};
    if (!hasVNC || !hasSSH) {
        const std::string why = "Xvnc: " + vnc.text() + " sshd: " + ssh.text();
        if (mustRun())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    // The product's own probe time-out: a server slow to greet under load
    // is still found, and the silent listener is given up after it.
    Scan scan;
    ZRef<ZNetScannerService> rfb = scan.add(ZNetScannerService::kKindRFB, vncPort);
    ZRef<ZNetScannerService> sshProbe = scan.add(ZNetScannerService::kKindSSH, sshPort);
    ZRef<ZNetScannerService> silentRFB = scan.add(ZNetScannerService::kKindRFB, silent.port);
    ZRef<ZNetScannerService> silentRDP = scan.add(ZNetScannerService::kKindRDP, silent.port);
    ZRef<ZNetScannerService> closed = scan.add(ZNetScannerService::kKindSSH, freePort());
    ASSERT_EQ(scan.scanner->start(), kZOK);
    ASSERT_TRUE(scan.observer->waitFor([&] { return scan.observer->finishedCount == 1; }));
    auto* vncProbe = ZConformsTo<ZNetScannerServiceRFB>(rfb.get());
    ASSERT_TRUE(vncProbe);
    EXPECT_TRUE(rfb->found());
    EXPECT_EQ(vncProbe->majorVersion(), 3u);
    EXPECT_EQ(vncProbe->minorVersion(), 8u);
    EXPECT_TRUE(sshProbe->found());
    EXPECT_EQ(sshProbe->received().size(), 4u);
    EXPECT_FALSE(silentRFB->found());
    EXPECT_TRUE(silentRFB->received().empty());
    EXPECT_TRUE(silentRDP->found());
    EXPECT_FALSE(closed->found());
    std::lock_guard<std::mutex> guard(scan.observer->m_lock);
    EXPECT_EQ(scan.observer->foundHosts.size(), 3u);
    for (ZNetScannerServer* host : scan.observer->foundHosts)
        EXPECT_EQ(host, scan.host.get());
}

// Twelve probes of one host: never more than ten connections at once, and
// all twelve are made.
TEST(ZNetScannerPortTest, HoldsAtMostTenConnectionsAtOnce) {
    Peer counter;
    const std::string script = ZWriteTemporaryFile(kConcurrencyCounter);
    ASSERT_TRUE(counter.start({"/usr/bin/python3", script, "12"}));
    ASSERT_TRUE(counter.waitForOutput("\n"));
    const int32_t port = std::stoi(counter.text());
    Scan scan;
    scan.scanner->setProbeTimeout(0.3);
    for (int i = 0; i < 12; ++i)
        scan.add(ZNetScannerService::kKindRFB, port);
    ASSERT_EQ(scan.scanner->start(), kZOK);
    EXPECT_TRUE(scan.observer->waitFor([&] { return scan.observer->finishedCount == 1; }));
    // The whole line: a read can end inside it.
    EXPECT_TRUE(counter.waitForOutput("most 10 closed 12\n")) << counter.text();
    remove(script.c_str());
}

// Stopped in the middle of a scan (one probe found, another still waiting
// for its greeting): the scan ends at once and no finished call follows.
TEST(ZNetScannerPortTest, StopMidScanCallsNoFinishedObserver) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    Scan scan;
    scan.add(ZNetScannerService::kKindRDP, silent.port);
    scan.add(ZNetScannerService::kKindRFB, silent.port);
    ASSERT_EQ(scan.scanner->start(), kZOK);
    ASSERT_TRUE(scan.observer->waitFor([&] { return scan.observer->foundHosts.size() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    scan.scanner->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::duration<double>(ZNetScannerPort::kProbeTimeout));
    std::lock_guard<std::mutex> guard(scan.observer->m_lock);
    EXPECT_EQ(scan.observer->finishedCount, 0);
}

// Hosts given by name are resolved on the scan thread; one that does not
// resolve is skipped, and the scan still ends.
TEST(ZNetScannerPortTest, ResolvesHostNamesOrSkipsThem) {
    struct Case {
        const char* host;
        bool isFound;
    };
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    for (const Case& c : {Case{"localhost", true}, Case{"no-such-host.invalid", false}}) {
        Scan scan(c.host);
        ZRef<ZNetScannerService> probe = scan.add(ZNetScannerService::kKindRDP, silent.port);
        ASSERT_EQ(scan.scanner->start(), kZOK);
        EXPECT_TRUE(scan.observer->waitFor([&] { return scan.observer->finishedCount == 1; })) << c.host;
        EXPECT_EQ(probe->found(), c.isFound) << c.host;
        EXPECT_FALSE(scan.host->isResolving());
    }
}

// The greetings each probe accepts, judged from the bytes alone.
TEST(ZNetScannerPortTest, ValidatesGreetings) {
    struct Case {
        int32_t kind;
        std::string bytes;
        bool isValid;
        const char* description;  // RFB only
    };
    const Case cases[] = {
        {ZNetScannerService::kKindRFB, "RFB 003.008\n", true, "[ZNetScannerServiceRFB 3.8  valid 0]"},
        {ZNetScannerService::kKindRFB, "RFB 003.889\n", true, "[ZNetScannerServiceRFB 3.889  valid 0]"},
        {ZNetScannerService::kKindRFB, "SSH-2.0-Open", false, "[ZNetScannerServiceRFB 0.0  valid 0]"},
        {ZNetScannerService::kKindRFB, "RFB xyz.008\n", false, "[ZNetScannerServiceRFB 0.0  valid 0]"},
        {ZNetScannerService::kKindRFB, "RFB 003", false, "[ZNetScannerServiceRFB 0.0  valid 0]"},
        {ZNetScannerService::kKindSSH, "SSH-", true, nullptr},
        {ZNetScannerService::kKindSSH, "SSH2", false, nullptr},
        {ZNetScannerService::kKindSSH, "RFB ", false, nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZNetScannerService> probe = ZNetScannerService::serviceWithType(c.kind, 1, false, 0, 0);
        probe->received().assign(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(probe->validate(), c.isValid) << c.bytes;
        if (c.description) {
            EXPECT_STREQ(probe->description()->UTF8String(), c.description) << c.bytes;
        }
    }
    EXPECT_EQ(ZNetScannerService::serviceWithType(ZNetScannerService::kKindRFB, 1, false, 0, 0)->expectedLength(), 12u);
    EXPECT_EQ(ZNetScannerService::serviceWithType(ZNetScannerService::kKindSSH, 1, false, 0, 0)->expectedLength(), 4u);
    EXPECT_EQ(ZNetScannerService::serviceWithType(ZNetScannerService::kKindRDP, 1, false, 0, 0)->expectedLength(), 0u);
}

#include "Platform/Sockets/ZSocketPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketTestSupport.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZBlockedSystemCall.h"
#include "Support/ZOpenFileIdentity.h"

namespace {

using namespace ZLoopback;
using namespace ZSocketTestSupport;

int rawIntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

int readProcInt(const char* path) {
    int value = -1;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%d", &value) != 1)
            value = -1;
        std::fclose(f);
    }
    return value;
}

// A thread running one call on a socket, whose answer the test waits for
// with a bound.
class BlockedCall {
public:
    explicit BlockedCall(std::function<ZResult()> call) {
        m_thread = std::thread([this, call = std::move(call)] {
            m_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
            ZResult result = call();
            std::lock_guard<std::mutex> guard(m_lock);
            m_result = result;
            m_isDone = true;
            m_changed.notify_all();
        });
    }
    ~BlockedCall() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits until the thread sits in one of the system calls.
    bool waitUntilBlockedIn(const std::vector<long>& calls) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t tid = m_tid.load();
            const long number = tid > 0 ? ZBlockedSystemCall(tid) : -1;
            for (long call : calls) {
                if (number == call)
                    return true;
            }
            std::this_thread::yield();
        }
        return false;
    }
    // The call's answer once it returned within the bound, else kZErrTimeout.
    ZResult waitForResult() {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return m_isDone; }))
            return kZErrTimeout;
        return m_result;
    }

private:
    std::thread m_thread;
    std::atomic<pid_t> m_tid{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    ZResult m_result = kZOK;
    bool m_isDone = false;
};

// A call waiting on the socket in another thread when it is closed is woken
// and answers that the socket is closed, not an empty datagram or a
// readiness that the shutdown faked; the descriptor is closed after it left.
TEST(ZSocketPosixTest, CloseWakesACallWaitingOnTheSocket) {
    char buffer[16];
    uint64_t count = 99;
    bool readable = false;
    std::vector<long> pollCalls;
#ifdef SYS_poll
    pollCalls.push_back(SYS_poll);
#endif
#ifdef SYS_ppoll
    pollCalls.push_back(SYS_ppoll);
#endif
    struct Case {
        const char* name;
        bool isBlocking;
        std::function<ZResult(ZSocket&)> call;
        std::vector<long> systemCalls;
    };
    const Case cases[] = {
        {"blocking read", true,
         [&](ZSocket& s) { return s.read(buffer, sizeof buffer, count, nullptr); }, {SYS_recvfrom}},
        {"read wait", false, [](ZSocket& s) { return s.pollReadWithTimeout(60); }, pollCalls},
        {"one poll", false, [&](ZSocket& s) { return s.pollWithTimeout(60, &readable, nullptr); }, pollCalls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        ZRef<ZSocket> socket = makeUDPSocket(&port);
        ASSERT_TRUE(socket);
        const int fd = socket->nativeHandle();
        const ZOpenFileIdentity identity = ZOpenFileIdentityOf(fd);
        ASSERT_TRUE(identity.isValid);
        if (c.isBlocking) {
            ASSERT_EQ(socket->setBlocking(true), kZOK);
        }
        ZSocket* raw = socket.get();
        BlockedCall call([&c, raw] { return c.call(*raw); });
        // Closed whatever the wait found, so that the call cannot stay blocked.
        EXPECT_TRUE(call.waitUntilBlockedIn(c.systemCalls));
        socket->close();
        EXPECT_EQ(call.waitForResult(), kZErrNotReady);
        EXPECT_EQ(socket->nativeHandle(), kZNoNativeHandle);
        EXPECT_FALSE(ZStillNamesFile(fd, identity));
    }
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(readable);
}

// recvmmsg takes every waiting datagram up to the batch, each cut at its
// slot's capacity, with its sender; a stream socket reads through the base.
TEST(ZSocketPosixTest, ABatchReadTakesWaitingDatagramsAtOnce) {
    int port = 0, portA = 0, portB = 0;
    ZRef<ZSocket> socket = makeUDPSocket(&port);
    ZRef<ZSocket> a = makeUDPSocket(&portA);
    ZRef<ZSocket> b = makeUDPSocket(&portB);
    ASSERT_TRUE(socket && a && b);
    char buffers[3][8];
    ZSocket::Datagram slots[3];
    for (int i = 0; i < 3; ++i) {
        slots[i].buffer = buffers[i];
        slots[i].capacity = sizeof buffers[i];
    }
    size_t received = 9;
    EXPECT_EQ(socket->receiveBatch(slots, 3, received), kZErrEmpty);
    EXPECT_EQ(received, 0u);

    struct Sent {
        ZSocket* from;
        std::string bytes;
        std::string read;  // what a slot of 8 bytes holds
        int fromPort;
    };
    const Sent sent[] = {
        {a.get(), "one", "one", portA},
        {b.get(), "", "", portB},
        {a.get(), "a longer datagram", "a longer", portA},
        {b.get(), "four", "four", portB},
    };
    ZRef<ZSocketEndpoint> to = loopbackEndpoint(port);
    for (const Sent& s : sent)
        ASSERT_EQ(s.from->sendTo(s.bytes.data(), s.bytes.size(), 0, to.get()), kZOK);
    ASSERT_EQ(socket->pollReadWithTimeout(kSoonSeconds), kZOK);

    // Loopback delivers within sendTo: all four wait, three fit the batch.
    std::vector<std::pair<std::string, int>> got;
    ASSERT_EQ(socket->receiveBatch(slots, 3, received), kZOK);
    ASSERT_EQ(received, 3u);
    for (size_t i = 0; i < received; ++i)
        got.emplace_back(std::string(buffers[i], slots[i].length), slots[i].sender->port());
    ZSocketEndpoint* reused = slots[0].sender.get();
    ASSERT_EQ(socket->receiveBatch(slots, 3, received), kZOK);
    ASSERT_EQ(received, 1u);
    EXPECT_EQ(slots[0].sender.get(), reused);  // updated in place
    got.emplace_back(std::string(buffers[0], slots[0].length), slots[0].sender->port());
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].first, sent[i].read) << i;
        EXPECT_EQ(got[i].second, sent[i].fromPort) << i;
    }
    EXPECT_EQ(socket->bytesRead(), 3u + 0u + 8u + 4u);
    EXPECT_EQ(socket->receiveBatch(slots, 3, received), kZErrEmpty);
    ZSocket::Datagram bad;
    bad.capacity = 4;
    EXPECT_EQ(socket->receiveBatch(&bad, 1, received), kZErrInvalidArguments);
    socket->close();
    EXPECT_EQ(socket->receiveBatch(slots, 3, received), kZErrNotReady);
    EXPECT_EQ(received, 0u);

    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    ASSERT_TRUE(sendAll(pair.peerFd(), "stream"));
    ASSERT_EQ(pair.mine->pollReadWithTimeout(kSoonSeconds), kZOK);
    ASSERT_EQ(pair.mine->receiveBatch(slots, 3, received), kZOK);
    ASSERT_EQ(received, 1u);
    EXPECT_EQ(std::string(buffers[0], slots[0].length), "stream");
}

TEST(ZSocketPosixTest, TheRegistryMakesThePosixSocket) {
    EXPECT_GE(ZClassFactory::shared()->implementationCount(true, ZSocket::kClassName), 1);
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(1);
    ASSERT_TRUE(socket);
    EXPECT_STREQ(socket->className(), "ZSocketPosix");
    EXPECT_NE(ZConformsTo<ZSocketPosix>(socket), nullptr);
    EXPECT_EQ(std::string(socket->description()->UTF8String()),
              "[ZSocketPosix: " + std::to_string(socket->nativeHandle()) + "]");
    // Close-on-exec, so that programs the service starts do not inherit it.
    EXPECT_TRUE(::fcntl(socket->nativeHandle(), F_GETFD) & FD_CLOEXEC);
    // TCP sockets reuse addresses; datagram sockets do not.
    EXPECT_EQ(rawIntOption(socket->nativeHandle(), SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(rawIntOption(ZSocket::udpSocketForFamily(1)->nativeHandle(), SOL_SOCKET, SO_REUSEADDR), 0);
    // IPv6 sockets carry IPv6 only.
    EXPECT_EQ(rawIntOption(ZSocket::tcpSocketForFamily(2)->nativeHandle(), IPPROTO_IPV6, IPV6_V6ONLY), 1);
}

TEST(ZSocketPosixTest, IPv4AndIPv6ListenersShareAPort) {
    Server v4 = Server::listening("127.0.0.1");
    ASSERT_TRUE(v4.socket);
    const int32_t port = v4.socket->localEndpoint()->port();
    ZRef<ZServerSocket> v6 = ZSocket::tcpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv6Address().get(), port).get(), true);
    EXPECT_TRUE(v6);
    // Without address reuse a second IPv4 bind of a listening port fails.
    EXPECT_FALSE(ZSocket::tcpSocketBoundToEndpoint(loopbackEndpointFor("127.0.0.1", port).get(), false));
    ZRef<ZServerSocket> udp = ZSocket::udpSocketForFamily(1);
    ZRef<ZServerSocket> first = ZSocket::udpSocketBoundToEndpoint(loopbackEndpointFor("127.0.0.1", 0).get());
    ASSERT_TRUE(first);
    EXPECT_EQ(udp->bind(first->localEndpoint().get()), kZErrFail);
}

// Linux keeps twice the buffer size asked for and reads the doubled value
// back; the socket answers in the units its setter takes.
TEST(ZSocketPosixTest, BufferSizesAccountForTheDoubling) {
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(1);
    ASSERT_TRUE(socket);
    struct Case {
        int name;
        ZResult (ZSocket::*set)(int32_t);
        int32_t (ZSocket::*get)();
        const char* maximumPath;
    };
    const Case cases[] = {
        {SO_RCVBUF, &ZSocket::setReceiveBufferSize, &ZSocket::receiveBufferSize, "/proc/sys/net/core/rmem_max"},
        {SO_SNDBUF, &ZSocket::setSendBufferSize, &ZSocket::sendBufferSize, "/proc/sys/net/core/wmem_max"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ((socket.get()->*c.set)(65536), kZOK);
        EXPECT_EQ((socket.get()->*c.get)(), 65536);
        EXPECT_EQ(rawIntOption(socket->nativeHandle(), SOL_SOCKET, c.name), 2 * 65536);
        // Below the system's minimum the size is raised: not what was asked.
        EXPECT_EQ((socket.get()->*c.set)(1000), kZErrFail);
        EXPECT_GT((socket.get()->*c.get)(), 1000);
        // Above the system's maximum it is cut.
        const int maximum = readProcInt(c.maximumPath);
        if (maximum > 0 && maximum < (1 << 29)) {
            EXPECT_EQ((socket.get()->*c.set)(maximum + 4096), kZErrFail);
            EXPECT_EQ((socket.get()->*c.get)(), maximum);
        }
        EXPECT_EQ((socket.get()->*c.set)(-1), kZErrFail);
    }
}

TEST(ZSocketPosixTest, OptionsReadBackWhatWasSet) {
    ZRef<ZServerSocket> tcp = ZSocket::tcpSocketForFamily(1);
    ZRef<ZServerSocket> udp = ZSocket::udpSocketForFamily(1);
    ASSERT_TRUE(tcp && udp);
    EXPECT_FALSE(tcp->keepAlive());
    ASSERT_EQ(tcp->setKeepAlive(true), kZOK);
    EXPECT_TRUE(tcp->keepAlive());
    ASSERT_EQ(tcp->setKeepAlive(false), kZOK);
    EXPECT_FALSE(tcp->keepAlive());

    bool isOn = true;
    ASSERT_EQ(tcp->noDelay(isOn), kZOK);
    EXPECT_FALSE(isOn);
    ASSERT_EQ(tcp->setNoDelay(), kZOK);
    ASSERT_EQ(tcp->noDelay(isOn), kZOK);
    EXPECT_TRUE(isOn);
    EXPECT_EQ(udp->noDelay(isOn), kZErrFail);

    int32_t ttl = 0;
    ASSERT_EQ(udp->setTTL(3), kZOK);
    ASSERT_EQ(udp->ttl(ttl), kZOK);
    EXPECT_EQ(ttl, 3);
    ASSERT_EQ(udp->setBroadcast(true), kZOK);
    EXPECT_EQ(rawIntOption(udp->nativeHandle(), SOL_SOCKET, SO_BROADCAST), 1);
    EXPECT_EQ(udp->setUDPConnectionReset(false), kZOK);
    EXPECT_EQ(udp->setUDPConnectionReset(true), kZErrNotImplemented);
    // Leaving a group never joined fails.
    EXPECT_TRUE(udp->leaveMulticastGroup(htonl(0xE00000FB), htonl(INADDR_ANY)).failed());

    ASSERT_EQ(tcp->setBlocking(true), kZOK);
    EXPECT_FALSE(isNonBlocking(tcp->nativeHandle()));
    ASSERT_EQ(tcp->setBlocking(false), kZOK);
    EXPECT_TRUE(isNonBlocking(tcp->nativeHandle()));

    // A closed socket refuses its options and answers nothing.
    tcp->close();
    EXPECT_EQ(tcp->setKeepAlive(true), kZErrFail);
    EXPECT_FALSE(tcp->keepAlive());
    EXPECT_EQ(tcp->receiveBufferSize(), 0);
    EXPECT_EQ(tcp->setTTL(3), kZErrNotReady);
    EXPECT_EQ(tcp->setBlocking(true), kZOK);  // only logged
    EXPECT_FALSE(tcp->localEndpoint());
    EXPECT_EQ(tcp->pollReadWithTimeout(0), kZErrNotReady);
    EXPECT_EQ(tcp->listen(1), kZErrNotReady);
}

TEST(ZSocketPosixTest, AdoptedAndDetachedDescriptors) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZRef<ZServerSocket> adopted = ZSocket::socketWithDescriptor(fds[0]);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->nativeHandle(), fds[0]);
    EXPECT_TRUE(isNonBlocking(fds[0]));
    EXPECT_FALSE(adopted->remoteEndpoint());  // a local pair has no IP peer

    // Detached: closing forgets the descriptor and leaves it open.
    ASSERT_EQ(adopted->detachHandle(), kZOK);
    adopted->close();
    EXPECT_EQ(adopted->nativeHandle(), kZNoNativeHandle);
    EXPECT_GE(::fcntl(fds[0], F_GETFD), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A reader reuses one endpoint for the senders of its datagrams. A sender
// that is not IPv4 or IPv6 must not be reported as the previous one.
TEST(ZSocketPosixTest, ADatagramFromANonIPSenderLeavesNoEarlierSender) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    // An abstract name gives the sending side an address of its own.
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string label = "telvane-sender-" + std::to_string(::getpid());
    std::memcpy(name.sun_path + 1, label.data(), label.size());
    ASSERT_EQ(::bind(fds[1], reinterpret_cast<const sockaddr*>(&name),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + label.size())),
              0);
    ZRef<ZServerSocket> reader = ZSocket::socketWithDescriptor(fds[0]);
    ASSERT_TRUE(reader);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);

    ZRef<ZSocketEndpoint> sender = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 9);
    ASSERT_TRUE(sender);
    char c = 0;
    uint64_t count = 0;
    ASSERT_EQ(reader->read(&c, 1, count, &sender), kZOK);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(sender);
    reader->close();
    ::close(fds[1]);
}

TEST(ZSocketPosixTest, OnePollReportsWhatIsReady) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    bool readable = true, writable = false;
    ASSERT_EQ(pair.mine->pollWithTimeout(0.05, &readable, &writable), kZOK);
    EXPECT_FALSE(readable);
    EXPECT_TRUE(writable);
    ASSERT_TRUE(sendAll(pair.peerFd(), "data"));
    ASSERT_EQ(pair.mine->pollReadWithTimeout(kSoonSeconds), kZOK);
    ASSERT_EQ(pair.mine->pollWithTimeout(0, &readable, nullptr), kZOK);
    EXPECT_TRUE(readable);
    // Only what was asked is waited for: a readable socket with nothing else
    // asked still reports nothing.
    ASSERT_EQ(pair.mine->pollWithTimeout(0, nullptr, nullptr), kZOK);
}

TEST(ZSocketPosixTest, AResetReadsAsResetByPeer) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    // Unread data at close makes the peer's system send a reset. The peer's
    // descriptor is closed by hand: the socket's own close shuts down first,
    // and a reset after the orderly end reads differently.
    ASSERT_TRUE(sendAll(pair.mineFd(), "unread"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int peerFd = pair.peerFd();
    EXPECT_TRUE(pair.peer->detachHandle().ok());
    pair.peer->close();
    ::close(peerFd);
    // The wait reports the pending error, or readability followed by a read
    // that fails with it.
    ZResult waited = pair.mine->pollReadWithTimeout(kSoonSeconds);
    if (waited.ok()) {
        char buffer[16];
        uint64_t count = 0;
        waited = pair.mine->read(buffer, sizeof buffer, count, nullptr);
    }
    EXPECT_EQ(waited, kZErrResetByPeer);
}

}  // namespace

#include "Platform/Sockets/ZSocketPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketTestSupport.h"
#include "ArborFoundation/Text/ZString.h"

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

#include "Platform/PeerCredentials/ZTCPPeerCredentialsLinux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "Support/ZForkedChild.h"

namespace {

using Lookup = ZResult (*)(int, uint32_t&);

struct Source {
    const char* name;
    Lookup lookup;
};

const Source kSources[] = {
    {"either", &ZTCPPeerUserId},
    {"netlink", &ZTCPPeerUserIdFromNetlink},
    {"procnet", &ZTCPPeerUserIdFromProcNet},
};

// A listener on the loopback address of the family, with a free port.
int listenLoopback(int family, uint16_t& port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(in);
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        length = sizeof(in6);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                   : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
    return fd;
}

int connectLoopback(int family, uint16_t port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(port);
        length = sizeof(in);
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        in6.sin6_port = htons(port);
        length = sizeof(in6);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Accepts within a few seconds; -1 when nobody came.
int acceptSoon(int listener) {
    pollfd entry{listener, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool hasIPv6Loopback() {
    uint16_t port = 0;
    const int fd = listenLoopback(AF_INET6, port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

}  // namespace

// Both ends of the connection are ours: each end sees the other's owner as us,
// through every source, for IPv4 and IPv6.
TEST(ZTCPPeerCredentialsLinuxTest, EachEndSeesTheOtherOwnedByThisProcessUser) {
    for (int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !hasIPv6Loopback())
            continue;
        uint16_t port = 0;
        const int listener = listenLoopback(family, port);
        ASSERT_GE(listener, 0);
        const int client = connectLoopback(family, port);
        ASSERT_GE(client, 0);
        const int server = acceptSoon(listener);
        ASSERT_GE(server, 0);
        for (const Source& source : kSources) {
            SCOPED_TRACE(std::string(source.name) + (family == AF_INET ? " IPv4" : " IPv6"));
            for (int end : {server, client}) {
                uint32_t uid = 0xDEADBEEF;
                ASSERT_EQ(source.lookup(end, uid).code(), kZOK);
                EXPECT_EQ(uid, getuid());
            }
        }
        close(server);
        close(client);
        close(listener);
    }
}

// A client of another user: as root, a forked child becomes "nobody" before it
// makes its socket, and the server's lookup names that user, not root.
TEST(ZTCPPeerCredentialsLinuxTest, ForkedClientOfAnotherUserIsSeenAsThatUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch the client to another user";
    uint16_t port = 0;
    const int listener = listenLoopback(AF_INET, port);
    ASSERT_GE(listener, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (!ZDropPrivileges())
            _exit(2);
        const int fd = connectLoopback(AF_INET, port);
        if (fd < 0)
            _exit(3);
        // Hold the connection until the parent has looked and closed its end.
        char byte = 0;
        (void)!write(ready[1], "x", 1);
        (void)!read(fd, &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    const int server = acceptSoon(listener);
    ASSERT_GE(server, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        uint32_t uid = 0;
        ASSERT_EQ(source.lookup(server, uid).code(), kZOK);
        EXPECT_EQ(uid, 65534u);
    }
    close(server);
    close(ready[0]);
    close(listener);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What is not a connected TCP socket is refused, and a uid is never made up.
TEST(ZTCPPeerCredentialsLinuxTest, RefusesWhatIsNotAConnectedTCPSocket) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    uint16_t port = 0;
    const int listener = listenLoopback(AF_INET, port);
    ASSERT_GE(listener, 0);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unconnected, 0);
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        for (int fd : {-1, pipeEnds[0], listener, udp, unconnected}) {
            uint32_t uid = 12345;
            EXPECT_EQ(source.lookup(fd, uid).code(), kZErrInvalidArguments) << fd;
            EXPECT_EQ(uid, 12345u);
        }
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(listener);
    close(udp);
    close(unconnected);
}

// The registry hands out the Linux back end for the interface, and it answers
// for a socket object as the lookup does for its descriptor; a socket without
// a descriptor (null, closed) is refused and no uid is made up.
TEST(ZTCPPeerCredentialsLinuxTest, IsTheRegisteredImplementationAndAnswersForSockets) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    EXPECT_EQ(registry->implementationCount(true, ZTCPPeerCredentials::kClassName), 1);
    ZRef<ZTCPPeerCredentials> credentials = ZTCPPeerCredentials::sharedCredentials();
    ASSERT_TRUE(credentials);
    EXPECT_STREQ(credentials->className(), "ZTCPPeerCredentialsLinux");

    uint16_t port = 0;
    const int listener = listenLoopback(AF_INET, port);
    ASSERT_GE(listener, 0);
    const int client = connectLoopback(AF_INET, port);
    ASSERT_GE(client, 0);
    const int accepted = acceptSoon(listener);
    ASSERT_GE(accepted, 0);
    ZRef<ZServerSocket> socket = ZSocket::socketWithDescriptor(accepted);  // owns the descriptor now
    ASSERT_TRUE(socket);
    uint32_t uid = 0xDEADBEEF;
    ASSERT_EQ(credentials->peerUserId(socket.get(), uid).code(), kZOK);
    EXPECT_EQ(uid, getuid());

    socket->close();
    uid = 12345;
    EXPECT_EQ(credentials->peerUserId(socket.get(), uid).code(), kZErrInvalidArguments);
    EXPECT_EQ(credentials->peerUserId(nullptr, uid).code(), kZErrInvalidArguments);
    EXPECT_EQ(uid, 12345u);
    close(client);
    close(listener);
}

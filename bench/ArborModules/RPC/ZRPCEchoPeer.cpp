// The other process of the two-process RPC benchmark (ZRPCBench.cpp): a
// ZRPCServer on 127.0.0.1 that answers every message with itself, and beside
// it the raw peer, a TCP echo of blocking reads and writes with a thread per
// connection, and the floor's echo, a ppoll loop for the one connection it
// takes. It prints "<rpc port> <raw port> <ppoll port>\n" on standard output
// once all listen, and runs until its standard input ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "Support/ZBenchLoopback.h"

namespace {

class Echo : public ZObject {
public:
    void received(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
        server->sendMessageToClient(client, message);
    }
};

// Echoes what each connection sends until it ends.
void rawEcho(int listener) {
    std::vector<std::thread> connections;
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        connections.emplace_back([fd] {
            char buffer[65536];
            for (;;) {
                ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    break;
                for (ssize_t sent = 0; sent < got;) {
                    ssize_t n = ::send(fd, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
                    if (n <= 0) {
                        ::close(fd);
                        return;
                    }
                    sent += n;
                }
            }
            ::close(fd);
        });
    }
    for (std::thread& connection : connections)
        connection.detach();
}

}  // namespace

int main() {
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithIPv4(htonl(INADDR_LOOPBACK));
    ZRef<ZServerSocket> listener =
        ZSocket::tcpSocketBoundToEndpoint(ZSocketEndpoint::endpointWithAddress(address.get(), 0).get(), false);
    ZRef<ZRPCServer> server;
    if (!listener || ZRPCServer::initWithEndpoints(listener.get(), server).failed()) {
        std::fprintf(stderr, "ZRPCEchoPeer: no RPC server\n");
        return 1;
    }
    ZRef<Echo> echo(new Echo);
    server->messageObservers.add(ZSelector::createWithMethod(echo.get(), &Echo::received));
    if (server->start().failed()) {
        std::fprintf(stderr, "ZRPCEchoPeer: RPC server did not start\n");
        return 1;
    }

    int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in rawAddress{};
    rawAddress.sin_family = AF_INET;
    rawAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(rawAddress);
    if (raw < 0 || ::bind(raw, reinterpret_cast<sockaddr*>(&rawAddress), sizeof(rawAddress)) != 0 ||
        ::listen(raw, 16) != 0 || ::getsockname(raw, reinterpret_cast<sockaddr*>(&rawAddress), &length) != 0) {
        std::fprintf(stderr, "ZRPCEchoPeer: no raw listener\n");
        return 1;
    }
    std::thread rawThread(rawEcho, raw);

    // The floor's echo: one connection, echoed frame by frame from a ppoll
    // loop; the frame's size comes first, as 4 little-endian bytes.
    int pollListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in pollAddress = rawAddress;
    pollAddress.sin_port = 0;
    length = sizeof(pollAddress);
    if (pollListener < 0 || ::bind(pollListener, reinterpret_cast<sockaddr*>(&pollAddress), sizeof(pollAddress)) != 0 ||
        ::listen(pollListener, 1) != 0 ||
        ::getsockname(pollListener, reinterpret_cast<sockaddr*>(&pollAddress), &length) != 0) {
        std::fprintf(stderr, "ZRPCEchoPeer: no ppoll listener\n");
        return 1;
    }
    std::unique_ptr<ZBench::PollEchoServer> pollEcho;
    std::thread pollThread([&] {
        const int fd = ::accept4(pollListener, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t size[4];
        if (fd < 0 || !ZBench::receiveAll(fd, reinterpret_cast<char*>(size), sizeof(size))) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const size_t frameSize = size[0] | size[1] << 8 | size[2] << 16 | static_cast<size_t>(size[3]) << 24;
        pollEcho = std::make_unique<ZBench::PollEchoServer>(fd, frameSize);
    });

    std::printf("%d %d %d\n", static_cast<int>(listener->localEndpoint()->port()), ntohs(rawAddress.sin_port),
                ntohs(pollAddress.sin_port));
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    server->stop();
    ::shutdown(raw, SHUT_RDWR);
    ::close(raw);
    rawThread.join();
    ::shutdown(pollListener, SHUT_RDWR);
    ::close(pollListener);
    pollThread.join();
    pollEcho.reset();
    // Connections still echoing end with the process.
    std::fflush(stdout);
    _exit(0);
}

// TLHyperNATPunch: the local NAT punch of a cloud connection's client role.
// From the connection's UDP socket it sends one datagram of one byte ("1")
// to every port of a range of one address, each with a low time-to-live, so
// that the local NAT opens mappings toward them without the datagrams
// reaching far. Sends go one after another; a send that has to wait for the
// socket continues the walk from its completion.
//
// The walk goes in passes of kPortsPerPass ports, and the run loop serves
// its other sources between passes: a walk over the whole range takes
// seconds on a slow machine, and the connection's peer-to-peer exchange on
// the same loop must not wait for it (the peer gives up after its own few
// seconds).
//
// The socket's own time-to-live is read at start; the walk's is set when a
// pass starts and the socket's own set back when a pass ends and when the
// walk ends (the last port, a send error, stop or the destructor), so the
// connection's other datagrams leave with their usual time-to-live. A send
// that waits keeps the walk's until it has gone.
//
// Threads: everything runs on the run loop given to start; no lock. The
// socket is shared and not owned: it stays open.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZIOUDPStream;
class ZRunLoop;
class ZServerSocket;
class ZSocketAddress;
class ZSocketEndpoint;

class TLHyperNATPunch : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "TLHyperNATPunch";
    // The range and time-to-live the broker's client role uses.
    static constexpr int32_t kFirstPort = 1000;
    static constexpr int32_t kPortCount = 64535;
    static constexpr int32_t kTTL = 5;
    // Ports sent to in one pass of the loop.
    static constexpr int32_t kPortsPerPass = 256;

    // Ports firstPort to firstPort + portCount - 1 (within 1 to 65535) of
    // the address. Null without an address or socket, or for a range
    // outside the ports.
    static ZRef<TLHyperNATPunch> create(ZSocketAddress* targetAddress, int32_t firstPort, int32_t portCount,
                                        ZServerSocket* udpSocket, int32_t ttl);
    void* conformsTo(ZClassName name) override;

    // Walks the range; the first pass's sends that go at once are made
    // before it returns, later passes from the loop. Once only.
    void start(ZRunLoop* runLoop);
    // Ends the walk (a waiting send is dropped) and sets the time-to-live
    // back. Also from the destructor.
    void stop();

    bool isFinished() const { return m_isFinished; }
    int32_t nextPort() const { return m_nextPort; }

    // The completion of a send that waited, and the next pass (public for
    // the selectors).
    void punch(ZResult result);
    void nextPass();

protected:
    TLHyperNATPunch() = default;
    ~TLHyperNATPunch() override;

private:
    void walk();
    void finish();
    void restoreTTL();

    ZRef<ZSocketEndpoint> m_endpoint;
    int32_t m_firstPort = 0;
    int32_t m_endPort = 0;  // one past the last port
    ZRef<ZServerSocket> m_udpSocket;
    int32_t m_ttl = kTTL;
    int32_t m_nextPort = 0;
    ZRef<ZIOUDPStream> m_udpStream;
    ZRef<ZRunLoop> m_runLoop;  // from start until the walk ends
    bool m_isStarted = false;
    bool m_isFinished = false;
    bool m_hasOriginalTTL = false;
    int32_t m_originalTTL = 0;
};

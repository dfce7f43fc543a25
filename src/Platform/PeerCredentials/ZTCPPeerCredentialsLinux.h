// The user id of the process at the other end of a TCP connection, when that
// end lives on this host (a loopback connection). The kernel's socket table
// knows which user created each socket: the connection's four-tuple, seen
// from the other side, names exactly one socket there.
//
// Two sources, tried in order: the NETLINK sock_diag interface (one exact
// lookup of the four-tuple) and, when that is unavailable, the text tables
// /proc/net/tcp and /proc/net/tcp6. Only a full connected socket counts: a
// listening socket, a half-open request or a TIME_WAIT entry (which the
// kernel reports as owned by uid 0) is never taken for the peer.
//
// ZTCPPeerCredentialsLinux answers the ZTCPPeerCredentials interface with
// these lookups and is registered as its implementation.
//
// Any thread; each call reads the table afresh. The lookup is only as good as
// the moment it is made: ask while the connection is open.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Sockets/ZTCPPeerCredentials.h"

class ZTCPPeerCredentialsLinux : public ZTCPPeerCredentials {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new instance, held.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // ZTCPPeerUserId of the socket's descriptor.
    ZResult peerUserId(ZSocket* socket, uint32_t& uid) override;

protected:
    ZTCPPeerCredentialsLinux() = default;
    ~ZTCPPeerCredentialsLinux() override = default;
};

// The uid of the peer socket of the connected TCP socket descriptor. kZOK with
// uid set; kZErrInvalidArguments for a descriptor that is not a connected
// IPv4 or IPv6 socket; kZErrNotFound when no table names the peer socket (the
// peer is on another host, or has gone). uid is written on success only.
ZResult ZTCPPeerUserId(int descriptor, uint32_t& uid);

// The two sources on their own (tests, diagnostics). Same answers as above;
// the netlink form also answers kZErrNotImplemented when the kernel offers no
// sock_diag for the family.
ZResult ZTCPPeerUserIdFromNetlink(int descriptor, uint32_t& uid);
ZResult ZTCPPeerUserIdFromProcNet(int descriptor, uint32_t& uid);

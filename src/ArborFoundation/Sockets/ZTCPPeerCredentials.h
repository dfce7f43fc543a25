// ZTCPPeerCredentials: who owns the socket at the other end of a loopback TCP
// connection. Any local process can reach a port on 127.0.0.1, so a server
// that serves several users asks this at accept time and decides by the
// answer what a client may do. The platform back end registers itself with
// the class registry under "ZTCPPeerCredentials"; sharedCredentials hands
// out the process's one instance.
//
// Any thread; each question reads the system's socket table afresh, so ask
// while the connection is open.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZSocket;

class ZTCPPeerCredentials : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process-wide instance, or null when no back end is registered.
    static ZRef<ZTCPPeerCredentials> sharedCredentials();

    void* conformsTo(ZClassName name) override;

    // The user id owning the peer socket of the connected TCP socket. kZOK
    // with uid set; kZErrInvalidArguments for a socket without a connected
    // IPv4 or IPv6 descriptor; kZErrNotFound when the peer is not on this
    // host or has gone. uid is written on success only.
    virtual ZResult peerUserId(ZSocket* socket, uint32_t& uid) = 0;

protected:
    ZTCPPeerCredentials() = default;
    ~ZTCPPeerCredentials() override = default;
};

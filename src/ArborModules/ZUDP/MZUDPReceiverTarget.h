// What the receiver thread of a UDP socket hands its datagrams to: a
// connected or connecting socket registered for the peer's endpoint, or the
// listening socket for datagrams from endpoints nobody is registered for.
//
// Every call comes from the receiver thread without the receiver's lock
// (receiverFailed also from whoever calls ZUDPReceiver::fail, likewise), so
// a target takes its own lock and may call the receiver back. The receiver
// retains the target while it is registered and across each call. The packet
// belongs to the receiver and is valid for the call only; so is the source
// endpoint, which the receiver reuses (copy it to keep it).
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZSocketEndpoint;
struct ZUDPPacket;

class MZUDPReceiverTarget : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual void handleConnectRequest(ZUDPPacket& packet, ZSocketEndpoint* source) = 0;  // type 0
    virtual void handleConnectAccepted(ZUDPPacket& packet) = 0;                           // type 1
    virtual void handleConnectRejected(ZUDPPacket& packet) = 0;                           // type 2
    virtual void handleData(ZUDPPacket& packet) = 0;          // types 3 and 6 to 9
    virtual void handleAck(ZUDPPacket& packet) = 0;           // type 4
    virtual void handleDisconnect(ZUDPPacket& packet) = 0;    // type 5
    virtual void handleShiftSequence(ZUDPPacket& packet) = 0; // type 10
    // The receiver stopped on an error; the socket fails with the code.
    virtual void receiverFailed(ZResult code) = 0;
    // Every datagram read together with the last data or shift-sequence
    // packet this target got has been handed out: what the target gathered
    // over them (the acknowledgement, the wake of its reader) may go now.
    // Called once per read batch, after the batch's handlers, for each
    // target that got such a packet in it.
    virtual void receiveBatchEnded() {}

protected:
    ~MZUDPReceiverTarget() override = default;
};

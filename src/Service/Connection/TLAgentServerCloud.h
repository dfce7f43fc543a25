// TLAgentServerCloud: the connection server's cloud connections. A tunnel
// request becomes a connection broker (TLHyperConnection) started on the
// owner's thread; the stream it settles on is handed to the owner and
// served like a direct viewer's, with the authentication methods the
// gateway's user information allows. A broker that fails, or does not
// settle within Timings::hyperFail, is dropped; a tunnel's broker stays with
// its session, since its tunnel carries it.
//
// Threads: connectHyper comes from any thread; brokers start, report and
// stop on the owner's thread. Every field belongs to the owner's lock.
//
// Ownership: the owner (TLAgentServer) holds it and outlives every call to
// it: brokers still settling are stopped, and their observers removed, on
// the owner's loop before it ends.
#pragma once

#include <cstddef>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLAgentServer;
class TLHyperConnection;
class ZArray;
class ZDictionary;
class ZInputStream;
class ZOutputStream;
class ZString;

class TLAgentServerCloud : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLAgentServerCloud> create(TLAgentServer& owner);
    void* conformsTo(ZClassName name) override;

    // A cloud tunnel request (see MTLAgentServer::connectHyper); takes the
    // owner's lock.
    void connectHyper(const ZString* token, const ZArray* tunnels, ZObject* gatewaySessionID,
                      const ZDictionary* params, const ZDictionary* info);

    // With the owner's lock held: stops every broker still settling (the
    // owner's thread, at shutdown).
    void stopLocked();
    // With the owner's lock held: brokers still settling.
    size_t pendingHyperCountLocked() const { return m_pendingHypers.size(); }

    // Callbacks (public for the selectors); each takes the owner's lock.
    void startHyperConnection(TLHyperConnection* hyper);
    void hyperEstablished(TLHyperConnection* hyper, ZInputStream* input, ZOutputStream* output);
    void hyperFailed(TLHyperConnection* hyper, ZResult result);

protected:
    explicit TLAgentServerCloud(TLAgentServer& owner);
    ~TLAgentServerCloud() override;

private:
    // Drops a settling cloud connection, stopped unless told otherwise;
    // false when it was not one.
    bool dropPendingHyperLocked(TLHyperConnection* hyper, bool stops = true);

    TLAgentServer* m_owner;  // holds us; its lock guards every field below
    // Cloud connections from their request until established or failed.
    std::vector<ZRef<TLHyperConnection>> m_pendingHypers;
};

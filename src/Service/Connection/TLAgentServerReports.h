// TLAgentServerReports: who is connected to the connection server. It
// builds the session report (one record per protocol server in session,
// fired to the owner's sessions observers) and the connection records (one
// per session record, handed to the gateway through a TLAgentConnNotifier
// while the owner's thread runs), and answers viewers' screen-lock
// requests (there is no console screen locker here: locking fails and
// nobody holds the lock).
//
// Threads: every call is made with the owner's lock held, on the owner's
// thread or a protocol server's reader thread; the screen-lock requests
// arrive as notifications through the owner and take its lock. Every field
// belongs to the owner's lock; the sessions observers are fired once the
// lock is released (m_deferred).
//
// Ownership: the owner (TLAgentServer) holds it and outlives every call to
// it; the notifier lives from startLocked to stopLocked.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Service/Connection/TLAgentServer.h"

class TLAgentConnNotifier;
class TLAgentServerSessionInfo;
class TLGSConnection;
class TLPServer;
class ZArray;
class ZDictionary;
class ZNotification;
class ZRunLoop;
class ZString;

class TLAgentServerReports : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLAgentServerReports> create(TLAgentServer& owner);
    void* conformsTo(ZClassName name) override;

    // The owner's thread starts: the connection records go to the gateway
    // from now on.
    void startLocked(ZRunLoop* runLoop, TLGSConnection* gateway);
    // The owner's thread ends: no more records to the gateway.
    void stopLocked();

    // Sends the session report to the sessions observers (once the lock is
    // released) and the connection records to the gateway.
    void reportConnectionsLocked();
    ZRef<ZArray> connectionRecordsLocked();

    // The screen lock, from the owner's notifications; each takes the
    // owner's lock.
    void lockScreen(ZNotification* notification);
    void unlockScreen(ZNotification* notification);
    // The server's connection ended: it no longer holds the screen lock.
    void serverClosedLocked(TLPServer* server);

protected:
    explicit TLAgentServerReports(TLAgentServer& owner);
    ~TLAgentServerReports() override;

private:
    ZRef<ZDictionary> sessionInfoDictionaryLocked(const TLAgentServer::Served& served);
    ZRef<ZDictionary> connectionInfoDictionaryLocked(TLAgentServerSessionInfo* record);
    ZRef<ZString> serviceTypeLocked(TLPServer* server, int32_t intent);

    TLAgentServer* m_owner;  // holds us; its lock guards every field below
    ZRef<TLAgentConnNotifier> m_connNotifier;  // while the owner's thread runs
    TLPServer* m_screenLockServer = nullptr;  // one of the owner's servers, or null
};

// TLPServerSessions: the part of a TLPServer that keeps the sessions the
// viewer may select and the one it selected, carries out the owner's session
// operations (the user's disconnect, an external end), and serves the curtain
// and the secure attention sequence. In the service, the curtain and
// secure-attention requests come from the agent through the user proxy; in the
// agent's local server, a request for the secure attention sequence from any
// part of the program goes on to the service, and the service's peer
// information is taken into the parameters. The agent's local server keeps no
// session list.
//
// Threads and ownership: a member of its server (see TLPServerRole.h). The
// owner's calls take the server's lock; requests from the proxy and
// notifications go on to the run loop first. The selected session is read
// without the server's lock, under its own, which is taken last.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"
#include "Engine/TLP/Server/TLPServerRole.h"

class ZArray;
class ZDictionary;
class ZNotification;
class ZObject;
class ZString;

class TLPServerSessions : public TLPServerRole {
public:
    // The owner's verdict with the sessions the viewer may select.
    void handleUserAuthResponse(ZResult result, ZArray* sessions, bool needUserAgent);
    void setSessionInfo(ZObject* description, ZObject* lockScreen, bool lockAvailable);
    void sendCurtainStatus(uint32_t flags, bool isLocked);
    // Error -10135, then the connection ends 5 s later.
    void disconnectByUser();
    // Error -10131, then as disconnectByUser.
    void terminateByExternalRequest();
    ZRef<ZString> selectedSession();
    bool isVirtualSession();
    // Agent side: the service's peer information.
    void handlePeerInfo(ZDictionary* info);
    // "kMSystemEventInjectionNotificationInjectSAS": the service is asked
    // for the secure attention sequence.
    void sasNotificationReceived(ZNotification* notification);

protected:
    ~TLPServerSessions();

private:
    friend class TLPServer;
    friend class TLPServerUserProxy;

    TLPServerSessions(TLPServer& server, int32_t mode);

    ZResult handleSessionListLocked(const uint8_t* body, uint64_t length);
    ZResult handleSelectSessionLocked(const uint8_t* body, uint64_t length);
    void endSessionLocked(int32_t code, const char* text);
    void delayedStop();
    // Requests from the agent through the proxy: each goes on to the run loop.
    void injectSASFromUser();
    void handleCurtainModeRequest(bool isSet, ZString* message);
    void handleCurtainQuery();
    void injectSASFromUserOnLoop();
    void curtainSetOnLoop(ZString* message);
    void curtainUnsetOnLoop();
    void handleCurtainQueryOnLoop();
    void sasNotificationOnLoop();

    // Set at creation from the server's mode.
    const bool m_isBehindService;  // mode 0: no session list; the service's peer information is taken

    // Guarded by the server's lock.
    ZRef<ZArray> m_sessionArray;
    std::mutex m_selectedSessionLock;  // guards m_selectedSession for readers without the server's lock; taken last
    ZRef<ZString> m_selectedSession;   // written under both locks
    bool m_isVirtualSession = false;
    ZRef<ZObject> m_sessionInfo;
    ZRef<ZObject> m_lockScreenObject;
    bool m_lockAvailable = false;
};

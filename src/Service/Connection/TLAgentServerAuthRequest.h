// TLAgentServerAuthRequest: one viewer waiting for the agent of its session
// (or for the local user's answer through that agent), or one
// authentication request held back after a recent failure.
//
// Not thread-safe: the connection server's lock covers it.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class TLPServer;
class TLPServerAuthCredentials;
class ZString;

class TLAgentServerAuthRequest : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLAgentServerAuthRequest> create(TLPServer* server, TLPServerAuthCredentials* credentials,
                                                 const ZString* requestedSession);
    void* conformsTo(ZClassName name) override;

    bool askForwarded = false;  // the consent request went to the agent
    int64_t timer = -1;         // the request's run-loop timer, -1 for none
    ZRef<TLPServerAuthCredentials> credentials;
    ZRef<TLPServer> server;
    ZRef<ZString> requestedSession;   // the session the viewer chose, or null
    ZRef<ZString> kickstartedSession;  // where an agent start was last asked
    ZRef<ZString> routedSession;       // the session of the agent it went to

protected:
    TLAgentServerAuthRequest();
    ~TLAgentServerAuthRequest() override;
};

// MTLAgentServer: what the cloud agent asks of the service's
// incoming-connection server. Made through the class registry
// (ZCreateInstance<MTLAgentServer>()).
//
// Any thread: every operation takes the server's lock.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLAgentSettings;
class ZArray;
class ZCallbackList;
class ZDictionary;
class ZString;

class MTLAgentServer : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Starts the server's thread once; a second call does nothing.
    virtual void start() = 0;
    // Stops the thread and waits for it; every listener closes and every
    // viewer's connection ends.
    virtual void stop() = 0;
    // A cloud tunnel request: a connection broker for the token opens the
    // tunnels and hands the stream it settles on to a protocol server.
    // params: what the cloud agent built for the request ("localMachineUID",
    // "peerURL", "cryptMethod", "cryptKey", "userInfo", "rcIntentEnabled",
    // "ftIntentEnabled", "agentless"). info is not used.
    virtual void connectHyper(const ZString* token, const ZArray* tunnels, ZObject* gatewaySessionID,
                              const ZDictionary* params, const ZDictionary* info) = 0;
    // "disconnect" ends the viewer of the session token (128 hex digits).
    // Only a viewer routed to requesterSessionID is acted on, unless the
    // requester is privileged (root or the service's own user). kZOK, or
    // kZErrNotFound / kZErrNoPermission / kZErrInvalidArguments.
    virtual ZResult performSessionAction(const ZString* sessionToken, const ZString* action,
                                         const ZString* requesterSessionID, bool isPrivileged) = 0;
    // The agents checked in with the service: records with "systemSessionID",
    // "role", "user" and "ep1".
    virtual void setSessionAgents(ZDictionary* agents) = 0;
    // The settings (copied); listeners follow them on the server's thread.
    virtual void setSettings(TLAgentSettings* settings, bool usesSessionAgents, bool isAgentless) = 0;
    // The local services (TLWardenDesc entries) as the last scan found them:
    // viewers of later connections may relay to the ports of those online.
    virtual void setLocalServices(ZArray* services) = 0;

    // (server, array of session records) whenever the report is rebuilt.
    virtual ZCallbackList& sessionsObservers() = 0;
    // (server, protocol server, credentials) when an agentless connection
    // needs the local user's answer.
    virtual ZCallbackList& wantsAuthObservers() = 0;
    // (server, system session id) when the workstation must be locked.
    virtual ZCallbackList& lockWorkstationObservers() = 0;

protected:
    ~MTLAgentServer() override = default;
};

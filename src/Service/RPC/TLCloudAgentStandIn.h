// TLCloudAgentStandIn: what the RPC server needs of the cloud agent until
// the cloud agent itself is built. It holds the settings, the local services
// list and the agents table the server hands it, runs or stops (its
// connection state stays 10, "stopped", since it never reaches a gateway),
// and records what the agents ask it to pass on (task results, chat
// messages, machine names, session actions, computer-id changes, locations)
// so that they can be looked at. Gateway checks are real: a private gateway
// connection tries the URL.
//
// What the cloud agent does for direct connections is real too: start makes
// the connection server through the class registry ("MTLAgentServer"),
// hands it the settings and the local services and starts it; stop stops and
// drops it; settings and session agents reach it as they change. The
// automatic access code (mode 0) is made when there is none or it expired,
// at start, at each sendSettings and on updateAccessCode; the agents learn
// it through the state observers.
//
// Its state observers get (stand-in) after each start or stop; its
// gateway-check observers get (stand-in, requester, result) when a check
// settles.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/RPC/ZRPCObserverList.h"

class MTLAgentServer;
class TLAgentSettings;
class ZArray;
class ZDictionary;
class TLGSConnectivityCheck;
class ZMutableArray;
class ZString;
class ZTimer;
class ZURL;

class TLCloudAgentStandIn : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The connection state of a cloud agent that is stopped.
    static constexpr int32_t kStateStopped = 10;

    static ZRef<TLCloudAgentStandIn> create(const ZArray* services);
    // The product texts a gateway is told about (identifier, code, version).
    void setProduct(const ZString* productID, const ZString* productCode, const ZString* productVersion);

    void* conformsTo(ZClassName name) override;

    void start();
    void stop();
    bool isRunning() const { return m_isRunning; }
    int32_t connectionState() const { return kStateStopped; }

    void sendSettings(TLAgentSettings* settings);
    // A copy of the current settings.
    ZRef<TLAgentSettings> settings() const;
    void setServices(const ZArray* services);
    ZArray* services() const;
    void updateSessionAgents(const ZDictionary* agents);
    ZDictionary* sessionAgents() const;
    // The connection server while running, or null.
    MTLAgentServer* connectionServer() const { return m_connectionServer.get(); }
    // Makes a new automatic access code when there is none or it expired
    // (mode 0 only); tells the connection server and the state observers
    // when it did.
    void updateAccessCode();
    // Six characters: two of a 56-character set without look-alikes, then
    // four digits; null when no random source is available.
    static ZRef<ZString> randomAccessCode();

    // What was passed on, oldest first: dictionaries (task results, chat),
    // strings (machine names), and the number of computer-id changes.
    void sendTaskResults(const ZDictionary* results);
    void sendChatMessage(const ZDictionary* message);
    void renameMachine(const ZString* name);
    void changeComputerID() { ++m_computerIDChanges; }
    // An action on a viewer's session (by its token), for the connection
    // server; kept as {"sessionID", "action", "actionParam"} (absent values
    // left out) while there is none.
    void sessionAction(const ZString* sessionToken, const ZString* action, MObject* actionParam);
    ZArray* sessionActions() const;
    // Tries the gateway at the URL for the requester: the first state other
    // than "connecting" it reaches goes to the gateway-check observers. A
    // newer check replaces one still running, whose requester hears nothing;
    // so does a URL the gateway client cannot use (not http or https).
    void checkGateway(ZURL* url, MObject* requester);
    ZArray* taskResults() const;
    ZArray* chatMessages() const;
    ZArray* machineNames() const;
    int64_t computerIDChanges() const { return m_computerIDChanges; }
    // The location answers for the gateway: a status (0, or -8 when location
    // reporting is not permitted, -1 when no agent can be asked) with the
    // locations found, if any. The statuses are kept, oldest first.
    void setLocations(int32_t status, const ZArray* locations);
    const std::vector<int32_t>& locationStatuses() const { return m_locationStatuses; }
    // The locations of the last answer that had any (ZLocation), or null.
    ZArray* lastLocations() const { return m_lastLocations.get(); }

    ZRPCObserverList stateObservers;
    ZRPCObserverList gatewayCheckObservers;

protected:
    TLCloudAgentStandIn();
    ~TLCloudAgentStandIn() override;

    // The access-code timer's tick (every 60 s while running).
    void accessCodeTimerFired();

private:
    void gatewayChecked(int32_t result);

    bool m_isRunning = false;
    ZRef<ZString> m_productID;
    ZRef<ZString> m_productCode;
    ZRef<ZString> m_productVersion;
    ZRef<TLAgentSettings> m_settings;
    ZRef<MTLAgentServer> m_connectionServer;  // from start to stop
    ZRef<ZTimer> m_accessCodeTimer;           // from start to stop
    ZRef<ZArray> m_services;          // TLWardenDesc, or null
    ZRef<ZDictionary> m_sessionAgents;
    ZRef<ZMutableArray> m_taskResults;
    ZRef<ZMutableArray> m_chatMessages;
    ZRef<ZMutableArray> m_machineNames;
    int64_t m_computerIDChanges = 0;
    std::vector<int32_t> m_locationStatuses;
    ZRef<ZArray> m_lastLocations;
    ZRef<ZMutableArray> m_sessionActions;
    ZRef<TLGSConnectivityCheck> m_gatewayCheck;  // the last check, until the next
    ZRef<MObject> m_gatewayCheckRequester;       // who asked for it
};

// MTLAgent: how the agent's windows, panes, chat, user server and tasks reach
// the service. Listener lists, each called in order of registration:
//   sessionStartListeners (agent): once, at the first state report or the
//     first fall-back to waiting, whichever comes first;
//   stateListeners (agent): after every state report and every fall-back to
//     waiting;
//   servicesListeners (agent), locationRequestListeners (agent),
//   showGUIListeners (agent);
//   failureListeners (agent, code): -2 service unreachable, -3 shut-down
//     ordered;
//   gatewayCheckListeners (null, result).
#pragma once

#include <cstdint>

#include "Shared/RPC/MTLChatDelegate.h"

class TLAgentSettings;
class ZArray;
class ZString;
class ZURL;

class MTLAgent : public MTLChatDelegate {
public:
    Z_DECLARE_CLASS_NAME();

    // Failure codes of failureListeners.
    static constexpr int32_t kFailureUnreachable = -2;
    static constexpr int32_t kFailureShutdown = -3;
    // The connection state the link sets itself while it waits for the
    // service; every other value is the service's own.
    static constexpr int32_t kStateWaitingForService = 11;
    static constexpr int32_t kStateConnected = 2;

    virtual bool isRemoteAgent() = 0;
    virtual void startSession() = 0;
    virtual void stopSession() = 0;
    virtual int32_t connectionState() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void sendSettings(TLAgentSettings* settings) = 0;
    virtual void setServices(ZArray* services) = 0;
    virtual void setLocations(int32_t status, ZArray* locations) = 0;
    virtual void reportCrash() = 0;
    virtual void sendTaskResults(ZDictionary* results) = 0;
    virtual void renameMachine(ZString* name) = 0;
    virtual void changeComputerID() = 0;
    virtual void sessionAction(MObject* sessionID, MObject* action, MObject* actionParam) = 0;
    virtual bool isRunning() = 0;
    virtual ZRef<ZString> machineUID() = 0;
    virtual ZRef<ZString> machineName() = 0;
    // A copy of the cached record.
    virtual ZRef<TLAgentSettings> agentSettings() = 0;
    virtual ZRef<ZString> productID() = 0;
    virtual ZRef<ZString> productVersion() = 0;
    virtual ZRef<ZArray> services() = 0;
    virtual ZRef<ZArray> remoteClients() = 0;
    virtual void checkGateway(ZURL* url) = 0;
    // The settings password that holds the settings lock open, or null once
    // it closes; settings messages carry it for the service to verify.
    virtual void setSettingsPassword(const ZString* password) = 0;
    // Whether the password is the settings password: asked of the service,
    // which holds its hash; false without an answer. Blocks the caller until
    // the answer comes (at most a reply time-out); not from the thread that
    // delivers the service's messages.
    virtual bool checkSettingsPassword(const ZString* password) = 0;

    ZCallbackList sessionStartListeners;
    ZCallbackList stateListeners;
    ZCallbackList servicesListeners;
    ZCallbackList locationRequestListeners;
    ZCallbackList showGUIListeners;
    ZCallbackList failureListeners;
    ZCallbackList gatewayCheckListeners;
};

// An agent link with nothing to say, for the windows, panes and controllers
// under test: a connected, logged-in local agent that is running, with no
// clients, settings, names or services, and that drops every request. Fakes
// derive from it and override only what they answer or record.
#pragma once

#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLASettingsAuthController.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"

class TLStubAgent : public ZObject, public MTLAgent {
public:
    static constexpr char kClassName[] = "TLStubAgent";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<TLStubAgent, ZObject, MTLAgent>(this, name); }

    bool isConnected() override { return true; }
    bool isLoggedIn() override { return true; }
    bool isAtriumActive() override { return false; }
    ZRef<ZObject> chatAccount() override { return nullptr; }
    ZResult sendChatMessage(ZDictionary*) override { return kZOK; }
    bool isRemoteAgent() override { return false; }
    void startSession() override {}
    void stopSession() override {}
    int32_t connectionState() override { return kStateConnected; }
    void start() override {}
    void stop() override {}
    void sendSettings(TLAgentSettings*) override {}
    void setServices(ZArray*) override {}
    void setLocations(int32_t, ZArray*) override {}
    void reportCrash() override {}
    void sendTaskResults(ZDictionary*) override {}
    void renameMachine(ZString*) override {}
    void changeComputerID() override {}
    void sessionAction(MObject*, MObject*, MObject*) override {}
    bool isRunning() override { return true; }
    ZRef<ZString> machineUID() override { return nullptr; }
    ZRef<ZString> machineName() override { return nullptr; }
    ZRef<TLAgentSettings> agentSettings() override { return nullptr; }
    ZRef<ZString> productID() override { return nullptr; }
    ZRef<ZString> productVersion() override { return nullptr; }
    ZRef<ZArray> services() override { return nullptr; }
    ZRef<ZArray> remoteClients() override { return nullptr; }
    void checkGateway(ZURL*) override {}
    void setSettingsPassword(const ZString*) override {}
    // Checks as the service does, against the hash of the stub's settings.
    bool checkSettingsPassword(const ZString* password) override {
        ZRef<TLAgentSettings> settings = agentSettings();
        ZRef<ZString> stored =
            settings ? settings->settings()->stringForKey(ZString::constant("settings_password_hash").get()) : nullptr;
        ZRef<ZString> hash = password ? TLASettingsAuthController::passwordHash(password) : nullptr;
        return stored && stored->length() > 0 && hash && hash->isEqual(stored.get());
    }
};

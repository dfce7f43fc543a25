// TLPServerParams: the parameter bag that the creator of a protocol server
// fills and that the server and every module of the connection read.
//
// Threads: every field but the display manager is written by the creator
// before the server is made and only read afterwards; m_lock guards the
// display manager, which the first module that needs one sets.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"

class ZData;
class ZDictionary;
class ZString;

class TLPServerParams : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The defaults: method 0 only, the display manager in use, both intents
    // allowed, everything else empty or off.
    static ZRef<TLPServerParams> create();
    void* conformsTo(ZClassName name) override;

    // "tcp://" or "zudp://" with the peer's address and port.
    ZRef<ZString> targetMachineID;
    // The viewer's address as the log names it ("203.0.113.7"); what the
    // server logs about a viewer that has not authenticated counts against
    // that address's share of the log (ZLogPeer). Empty: not limited.
    std::string logPeer;
    // A 16-byte key that replaces the agreed one when encryption starts.
    ZRef<ZData> presetSessionKey;
    bool requireAuth = false;
    bool requireAuthForRC = false;
    // The authentication methods offered and accepted, in offer order.
    std::vector<int32_t> authMethods{kTLPAuthMethodNone};
    // The server switches to multichannel at launch.
    bool immediateMultichannel = false;
    ZRef<ZObject> fileShareProvider;
    bool usesDisplayManager = true;
    ZRef<ZObject> videoIn;
    ZRef<ZObject> clipboardDelegate;
    // The viewer asked to observe the screen: it may watch but not change
    // this computer (input, clipboard, lock screen).
    bool observeOnly = false;
    // Replace the operating system's name and version in the server info.
    ZRef<ZString> osNameOverride;
    ZRef<ZString> osVersionOverride;
    // The viewer facts handed over with an ask-the-user request.
    ZRef<ZDictionary> authInfo;
    bool askMethodTwo = false;
    bool allowRCIntent = true;
    bool allowFTIntent = true;
    ZRef<ZObject> agent;
    bool disableDD = false;
    bool disableOpenCL = false;
    bool disableDemoForge = false;
    bool disableHWH264 = false;
    // The local services a viewer may relay to: their TCP ports on
    // 127.0.0.1. A port also listed as reserved (the service's own RPC
    // port, an agent's user-server port) is never relayed to.
    std::vector<uint16_t> relayPorts;
    std::vector<uint16_t> reservedPorts;

    // Channels no module accepts are refused instead of going to a user agent.
    void setAgentless(bool isAgentless) { m_isAgentless = isAgentless; }
    bool isAgentless() const { return m_isAgentless; }

    // The input injector; made on first request from the first registered
    // implementation of "ZSystemEventInjection", null when none is registered.
    ZRef<ZObject> systemEventInjector();
    void setSystemEventInjector(ZRef<ZObject> injector);

    // The connection's shared display manager (any thread).
    ZRef<ZObject> displayManager();
    void setDisplayManager(ZRef<ZObject> manager);

protected:
    TLPServerParams() = default;
    ~TLPServerParams() override;

private:
    bool m_isAgentless = false;
    std::mutex m_lock;                  // guards m_displayManager, m_systemEventInjector
    ZRef<ZObject> m_displayManager;
    ZRef<ZObject> m_systemEventInjector;
};

// TLAgentDaemonEndpointRegistry: the service's endpoint from the registry
// value "kTLWardenPort" under "SOFTWARE/Quorvel/Telvane Agent": the machine's
// value, else the machine hive's public copy (a service running as root keeps
// the machine hive closed to users and publishes the port there), else the
// user's value. A port from 1 to 65535 gives 127.0.0.1 with that port;
// anything else counts as no value. Any thread; nothing is cached.
#pragma once

#include "Agent/RPC/TLAgentDaemonEndpoint.h"

class TLAgentDaemonEndpointRegistry : public TLAgentDaemonEndpoint {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kValueName = "kTLWardenPort";
    static constexpr const char* kMachineKeyPath = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent";
    static constexpr const char* kUserKeyPath = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent";

    static ZRef<TLAgentDaemonEndpointRegistry> create();

    void* conformsTo(ZClassName name) override;
    ZRef<ZSocketEndpoint> endpoint() override;

protected:
    TLAgentDaemonEndpointRegistry() = default;
    ~TLAgentDaemonEndpointRegistry() override = default;
};

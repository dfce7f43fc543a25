// TLAgentDefaultsAgent: the one table of agent setting defaults (36 keys: 4
// texts, 2 integers, 30 booleans), filled once at construction and never
// written again, so any thread may read it.
#pragma once

#include "Shared/App/MTLAgentDefaults.h"

class ZMutableDictionary;

class TLAgentDefaultsAgent : public ZObject, public MTLAgentDefaults {
    Z_DECLARE_CLASS();

public:
    // The update feeds: HTTPS on the download hosts, with the fixed path.
    static constexpr const char* kAppcastURL = "https://download.telvane.com/agent-win/appcast_64.xml";
    static constexpr const char* kAppcastURLDevel = "https://download-testing.telvane.com/agent-win/appcast_64.xml";

    static ZRef<TLAgentDefaultsAgent> create();
    // One table for the whole process, made on first use, for the readers
    // that are given none (the settings record, the panes, the service's
    // connection server).
    static TLAgentDefaultsAgent* sharedDefaults();

    // "TLAgentDefaultsAgent" with itself; "MTLAgentDefaults" and "MObject"
    // with the interface.
    void* conformsTo(ZClassName name) override;

    ZRef<ZMutableArray> permissionNames() override;
    bool defaultBoolForKey(const ZString* key) override;
    ZDictionary* defaults() override;

protected:
    TLAgentDefaultsAgent();
    ~TLAgentDefaultsAgent() override;

private:
    const ZRef<ZMutableDictionary> m_defaults;
};

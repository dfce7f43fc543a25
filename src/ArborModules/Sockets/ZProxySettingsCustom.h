// ZProxySettingsCustom: an explicit, ordered list of proxies filled by the
// program (the service fills it from its own proxy settings).
//
// Lookup: a list of exactly one proxy answers it for every scheme. Otherwise
// the first proxy whose scheme equals the one asked for (case-sensitive)
// answers; failing that, the last proxy of scheme "*" or "socks" in the list;
// failing that, none.
//
// Threads: fill the list before publishing it with setCurrentSettings; after
// that it is only read, from any thread. The list itself is not locked.
#pragma once

#include "ArborModules/Sockets/ZProxySettings.h"

class ZMutableArray;

class ZProxySettingsCustom : public ZProxySettings {
    Z_DECLARE_CLASS();

public:
    // A new, empty list.
    static ZRef<ZProxySettingsCustom> settings();

    // "ZProxySettingsCustom", then the ZProxySettings answers.
    void* conformsTo(ZClassName name) override;

    // Appends the proxy (retained); null is ignored.
    void addProxy(ZProxyInfo* proxy);
    ZRef<ZProxyInfo> proxyForScheme(const ZString* scheme) override;

protected:
    ZProxySettingsCustom();
    ~ZProxySettingsCustom() override;

private:
    const ZRef<ZMutableArray> m_proxies;  // of ZProxyInfo, in the order added
};

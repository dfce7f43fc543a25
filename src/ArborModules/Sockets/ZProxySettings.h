// ZProxySettings: which proxy to use for a URL scheme. The process keeps one
// current settings object that the HTTP code consults for each connection and
// whose answer the socket connector hands to a proxy client; with none set,
// connections go direct.
//
// Two implementations: ZProxySettingsCustom, an explicit list the program
// fills, and the system settings of the agent's user (ZProxySettingsLinux),
// registered with the class registry under this name.
//
// Threads: the current-settings accessors may be called from any thread;
// implementations answer proxyForScheme from any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZProxyInfo;
class ZString;

class ZProxySettings : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // The proxy for connections of the scheme ("http", "https", ...), or null
    // for a direct connection.
    virtual ZRef<ZProxyInfo> proxyForScheme(const ZString* scheme) = 0;

    // The process's current settings, or null (proxies off).
    static ZRef<ZProxySettings> currentSettings();
    // Replaces the current settings; null switches proxies off. A reader
    // keeps the object it read alive through its own reference.
    static void setCurrentSettings(ZProxySettings* settings);
    // A new object of the registered system implementation, or null when the
    // program has none.
    static ZRef<ZProxySettings> systemSettings();

protected:
    ZProxySettings() = default;
    ~ZProxySettings() override = default;
};

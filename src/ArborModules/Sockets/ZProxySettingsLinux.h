// ZProxySettingsLinux: the proxy settings of the current user, read from the
// user's registry hive (HKEY_CURRENT_USER) under
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings":
//   "ProxyEnable"  a number; the list applies only when it is true;
//   "ProxyServer"  a string: entries separated by ";", each "scheme=host:port"
//                  or "host:port" (any scheme, filed under "*").
// An entry that does not parse is skipped; a later entry for a scheme replaces
// an earlier one. Lookup: the requested scheme, else "*", else "socks" (the
// answer then has scheme "socks"). No user name or password.
//
// Registered with the class registry as the system implementation of
// ZProxySettings (priority 1). Keeps no state: every call reads the registry
// anew, through the registry's file manager found by name in the class
// registry (MFileManagerValues); without one it answers none. Any thread.
#pragma once

#include "ArborModules/Sockets/ZProxySettings.h"

class ZProxySettingsLinux : public ZProxySettings {
    Z_DECLARE_CLASS();

public:
    // The registry's creator.
    static ZRef<ZObject> create();

    // "ZProxySettingsLinux", then the ZProxySettings answers.
    void* conformsTo(ZClassName name) override;

    ZRef<ZProxyInfo> proxyForScheme(const ZString* scheme) override;

protected:
    ZProxySettingsLinux() = default;
    ~ZProxySettingsLinux() override = default;
};

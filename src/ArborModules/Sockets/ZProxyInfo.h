// ZProxyInfo: one proxy server, as the proxy settings name it and the socket
// connector hands it to a proxy client: how it is spoken to (the scheme), where
// it is, and the optional SOCKS 5 user name and password.
//
// Schemes: "http" (plain forwarding), "https" (CONNECT tunnel), "socks" and
// "socks5" (SOCKS version 5), "socks4" (SOCKS version 4); a custom list also
// knows "*" (any scheme).
//
// Immutable after creation: any thread. Equality and hash are identity.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZHostEndpoint;
class ZString;

class ZProxyInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The strings are copied; any of them may be null.
    static ZRef<ZProxyInfo> proxyWithScheme(const ZString* scheme, const ZString* host, int32_t port,
                                            const ZString* user, const ZString* password);

    // "host:port" as a host endpoint: exactly one ":" between a non-empty host
    // and a decimal port from 1 to 65535; null for anything else (so an IPv6
    // literal with its colons does not parse).
    static ZRef<ZHostEndpoint> endpointWithHostPort(const ZString* text);

    // "<ZProxyInfo: scheme host port has user has pass>\n", "(null)" for an
    // absent scheme, host, user name or password. Never the password itself.
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    ZString* scheme() const { return m_scheme.get(); }
    ZString* host() const { return m_host.get(); }
    int32_t port() const { return m_port; }
    ZString* user() const { return m_user.get(); }
    ZString* password() const { return m_password.get(); }

protected:
    ZProxyInfo();
    ~ZProxyInfo() override;

private:
    ZRef<ZString> m_scheme;
    ZRef<ZString> m_host;
    int32_t m_port = 0;
    ZRef<ZString> m_user;
    ZRef<ZString> m_password;
};

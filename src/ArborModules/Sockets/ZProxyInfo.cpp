#include "ArborModules/Sockets/ZProxyInfo.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZProxyInfo);

namespace {

// A private copy, so that a caller's mutable string cannot change the proxy.
ZRef<ZString> copyOf(const ZString* text) {
    return text ? ZRef<ZString>(ZConformsTo<ZString>(text->copy())) : nullptr;
}

}  // namespace

ZProxyInfo::ZProxyInfo() = default;

ZProxyInfo::~ZProxyInfo() = default;

ZRef<ZProxyInfo> ZProxyInfo::proxyWithScheme(const ZString* scheme, const ZString* host, int32_t port,
                                             const ZString* user, const ZString* password) {
    ZRef<ZProxyInfo> proxy(new ZProxyInfo);
    proxy->m_scheme = copyOf(scheme);
    proxy->m_host = copyOf(host);
    proxy->m_port = port;
    proxy->m_user = copyOf(user);
    proxy->m_password = copyOf(password);
    return proxy;
}

void* ZProxyInfo::conformsTo(ZClassName name) { return ZConformsToChain<ZProxyInfo, ZObject>(this, name); }

ZRef<ZString> ZProxyInfo::description() const {
    return ZString::stringWithFormat("<ZProxyInfo: %s %s %d %s %s>\n",
                                     m_scheme ? m_scheme->UTF8String() : "(null)",
                                     m_host ? m_host->UTF8String() : "(null)", m_port,
                                     m_user ? "has user" : "(null)", m_password ? "has pass" : "(null)");
}

ZRef<ZHostEndpoint> ZProxyInfo::endpointWithHostPort(const ZString* text) {
    if (!text)
        return nullptr;
    ZRef<ZArray> parts = text->componentsSeparatedByString(ZString::constant(":").get());
    if (!parts || parts->count() != 2)
        return nullptr;
    ZString* host = ZConformsTo<ZString>(parts->objectAtIndexUnretained(0));
    ZString* portText = ZConformsTo<ZString>(parts->objectAtIndexUnretained(1));
    if (!host || !portText || host->length() == 0)
        return nullptr;
    // A port that is not a number or out of range names no proxy; taking it
    // as 0 would send the connection nowhere.
    int32_t port = 0;
    if (portText->parseInt(&port, 10).failed() || port < 1 || port > 65535)
        return nullptr;
    return ZHostEndpoint::endpointWithHost(host, port);
}

#include "ArborModules/Sockets/ZProxySettingsCustom.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"

Z_DEFINE_CLASS_NAME(ZProxySettingsCustom);

ZProxySettingsCustom::ZProxySettingsCustom() : m_proxies(ZMutableArray::array()) {}

ZProxySettingsCustom::~ZProxySettingsCustom() = default;

ZRef<ZProxySettingsCustom> ZProxySettingsCustom::settings() {
    return ZRef<ZProxySettingsCustom>(new ZProxySettingsCustom);
}

void* ZProxySettingsCustom::conformsTo(ZClassName name) {
    return ZConformsToChain<ZProxySettingsCustom, ZProxySettings>(this, name);
}

void ZProxySettingsCustom::addProxy(ZProxyInfo* proxy) {
    if (proxy && m_proxies)
        (void)m_proxies->addObject(proxy);  // fails only when memory is short
}

ZRef<ZProxyInfo> ZProxySettingsCustom::proxyForScheme(const ZString* scheme) {
    if (!m_proxies)
        return nullptr;
    const uint64_t count = m_proxies->count();
    if (count == 1)
        return ZRef<ZProxyInfo>(ZConformsTo<ZProxyInfo>(m_proxies->objectAtIndexUnretained(0)));
    ZRef<ZString> any = ZString::constant("*");
    ZRef<ZString> socks = ZString::constant("socks");
    ZProxyInfo* fallback = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        ZProxyInfo* proxy = ZConformsTo<ZProxyInfo>(m_proxies->objectAtIndexUnretained(i));
        if (!proxy)
            continue;
        ZString* proxyScheme = proxy->scheme();
        if (scheme && proxyScheme && proxyScheme->isEqual(scheme))
            return ZRef<ZProxyInfo>(proxy);
        if (proxyScheme && (proxyScheme->isEqual(any.get()) || proxyScheme->isEqual(socks.get())))
            fallback = proxy;
    }
    return ZRef<ZProxyInfo>(fallback);
}

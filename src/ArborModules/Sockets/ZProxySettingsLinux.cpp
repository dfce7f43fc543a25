#include "ArborModules/Sockets/ZProxySettingsLinux.h"

#include <map>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxyInfo.h"

Z_DEFINE_CLASS_NAME(ZProxySettingsLinux);
Z_REGISTER_IMPLEMENTATION(ZProxySettingsLinux, ZProxySettings, &ZProxySettingsLinux::create, 1);

namespace {

// The registry's file manager, a platform back end created by its name.
constexpr const char kRegistryManagerName[] = "ZFileManagerRegistry";
constexpr const char kProxyEnablePath[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ProxyEnable";
constexpr const char kProxyServerPath[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ProxyServer";

std::u16string unitsOf(const ZString* text) {
    return text ? std::u16string(text->characters(), text->length()) : std::u16string();
}

}  // namespace

ZRef<ZObject> ZProxySettingsLinux::create() { return ZRef<ZObject>(new ZProxySettingsLinux); }

void* ZProxySettingsLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZProxySettingsLinux, ZProxySettings>(this, name);
}

ZRef<ZProxyInfo> ZProxySettingsLinux::proxyForScheme(const ZString* scheme) {
    ZRef<ZObject> manager = ZClassFactory::shared()->createInstance(/*byIdentity=*/false, kRegistryManagerName);
    MFileManagerValues* registry = ZConformsTo<MFileManagerValues>(manager);
    if (!registry)
        return nullptr;
    ZRef<ZObject> enable = registry->valueAtPath(ZString::constant(kProxyEnablePath).get());
    ZRef<ZObject> server = registry->valueAtPath(ZString::constant(kProxyServerPath).get());
    ZNumber* isEnabled = ZConformsTo<ZNumber>(enable);
    ZString* list = ZConformsTo<ZString>(server);
    if (!isEnabled || !isEnabled->boolValue() || !list)
        return nullptr;

    // Scheme (or "*") to the proxy's endpoint; a later entry replaces an
    // earlier one. Spaces are not trimmed.
    std::map<std::u16string, ZRef<ZHostEndpoint>> table;
    ZRef<ZString> equals = ZString::constant("=");
    ZRef<ZArray> entries = list->componentsSeparatedByString(ZString::constant(";").get());
    for (uint64_t i = 0, count = entries ? entries->count() : 0; i < count; ++i) {
        ZString* entry = ZConformsTo<ZString>(entries->objectAtIndexUnretained(i));
        ZRef<ZArray> parts = entry ? entry->componentsSeparatedByString(equals.get()) : nullptr;
        if (!parts)
            continue;
        std::u16string key;
        ZString* value = nullptr;
        if (parts->count() == 2) {
            key = unitsOf(ZConformsTo<ZString>(parts->objectAtIndexUnretained(0)));
            value = ZConformsTo<ZString>(parts->objectAtIndexUnretained(1));
        } else if (parts->count() == 1) {
            key = u"*";
            value = entry;
        } else {
            continue;
        }
        ZRef<ZHostEndpoint> endpoint = ZProxyInfo::endpointWithHostPort(value);
        if (endpoint)
            table[key] = endpoint;
    }

    ZRef<ZString> answerScheme = scheme ? ZRef<ZString>(const_cast<ZString*>(scheme)) : nullptr;
    auto found = table.find(unitsOf(scheme));
    if (!scheme || found == table.end())
        found = table.find(u"*");
    if (found == table.end()) {
        found = table.find(u"socks");
        answerScheme = ZString::constant("socks");
    }
    if (found == table.end())
        return nullptr;
    return ZProxyInfo::proxyWithScheme(answerScheme.get(), found->second->host(), found->second->port(), nullptr,
                                       nullptr);
}

#include "PlatformBackends/ArborModules/Reports/ZNetworkReportLinux.h"

#include <optional>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/WMI/ZWbemAccessor.h"

Z_DEFINE_CLASS_NAME(ZNetworkReportLinux);
Z_REGISTER_IMPLEMENTATION(ZNetworkReportLinux, ZNetworkReport, &ZNetworkReportLinux::create, 1);

namespace {

constexpr const char* kTag = "NetworkReportLinux";
constexpr char kDefaultResolverPath[] = "/etc/resolv.conf";
// An adapter-list type that says nothing: the inventory's text is used.
constexpr int32_t kTypeOther = 1;

MObject* key(const char* literal) { return ZString::constant(literal).get(); }

ZRef<ZArray> query(ZWbemAccessor& inventory, const std::string& text) {
    ZRef<ZString> query = ZString::stringWithUTF8String(text.c_str());
    return query ? inventory.executeQuery(query.get()) : nullptr;
}

// The array of the configuration's property, unless it holds exactly one
// element that is not a text or is the placeholder text.
ZRef<ZArray> addressArray(const ZDictionary& configuration, const char* property, const char* placeholder) {
    ZRef<ZArray> values = configuration.arrayForKey(key(property));
    if (!values || values->count() != 1)
        return values;
    auto* only = ZConformsTo<ZString>(values->objectAtIndexUnretained(0));
    const char* text = only ? only->UTF8String() : nullptr;
    if (!text || std::string(text) == placeholder)
        return nullptr;
    return values;
}

// Connecting, connected, authenticating and authentication succeeded.
bool isActiveStatus(int32_t status) { return status == 1 || status == 2 || status == 8 || status == 9; }

// The configurations of the adapter into its entry; the interface index the
// last of them gives (or the list's), if any.
std::optional<int32_t> addConfigurations(ZWbemAccessor& inventory, const ZString* deviceID,
                                         const ZIPHelperLinux::Adapter* listed, ZMutableDictionary& entry) {
    const char* id = deviceID ? deviceID->UTF8String() : nullptr;
    if (!id)
        return std::nullopt;
    ZRef<ZArray> configurations =
        query(inventory, std::string("ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=\"") + id +
                             "\"} WHERE AssocClass = Win32_NetworkAdapterSetting");
    std::optional<int32_t> index;
    for (uint64_t i = 0; configurations && i < configurations->count(); ++i) {
        auto* configuration = ZConformsTo<ZDictionary>(configurations->objectAtIndexUnretained(i));
        if (!configuration)
            continue;
        if (ZRef<ZString> domain = configuration->stringForKey(key("DNSDomain")))
            ZReportSetValue(entry, domain.get(), kZSystemReportNetworkAdapterDomain);
        if (ZRef<ZArray> addresses = addressArray(*configuration, "IPAddress", "0.0.0.0"))
            ZReportSetValue(entry, addresses.get(), kZSystemReportNetworkAdapterIPAddresses);
        if (ZRef<ZArray> masks = addressArray(*configuration, "IPSubnet", ""))
            ZReportSetValue(entry, masks.get(), kZSystemReportNetworkAdapterSubnetMasks);
        if (ZRef<ZArray> servers = configuration->arrayForKey(key("DNSServerSearchOrder")))
            ZReportSetValue(entry, servers.get(), kZSystemReportNetworkAdapterDNSServers);
        if (ZRef<ZNumber> number = configuration->numberForKey(key("InterfaceIndex")))
            index = number->intValue();
        else if (listed)
            index = listed->index;
        else
            index.reset();
    }
    return index;
}

ZRef<ZMutableDictionary> adapterEntry(ZWbemAccessor& inventory, const ZDictionary& adapter, ZString& connection,
                                      const ZNetworkReportLinux::AdapterMap& adapters,
                                      const ZNetworkReportLinux::InterfaceTable& statistics) {
    ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
    if (!entry)
        return nullptr;
    const char* connectionText = connection.UTF8String();
    const auto found = connectionText ? adapters.find(connectionText) : adapters.end();
    const ZIPHelperLinux::Adapter* listed = found == adapters.end() ? nullptr : &found->second;

    ZRef<ZString> typeText =
        listed && listed->type != kTypeOther ? ZReportAdapterTypeName(static_cast<uint32_t>(listed->type)) : nullptr;
    if (!typeText)
        typeText = adapter.stringForKey(key("AdapterType"));
    ZReportSetValue(*entry, typeText.get(), kZSystemReportNetworkAdapterType);
    ZReportSetValue(*entry, &connection, kZSystemReportNetworkAdapterInterfaceName);
    ZReportSetValue(*entry, adapter.stringForKey(key("MACAddress")).get(), kZSystemReportNetworkAdapterMACAddress);
    ZRef<ZString> name = adapter.stringForKey(key("Name"));
    ZReportSetValue(*entry, ZReportUID(name.get()).get(), kZReportUIDKey);
    ZReportSetValue(*entry, name.get(), kZSystemReportNetworkAdapterName);
    ZRef<ZNumber> status = adapter.numberForKey(key("NetConnectionStatus"));
    if (status)
        ZReportSetValue(*entry, ZReportConnectionStatusName(static_cast<uint32_t>(status->intValue())).get(),
                        kZSystemReportNetworkAdapterConnectionStatus);

    const std::optional<int32_t> index =
        addConfigurations(inventory, adapter.stringForKey(key("DeviceID")).get(), listed, *entry);

    bool sawTraffic = false;
    uint64_t tableSpeed = 0;
    const auto row = index ? statistics.find(*index) : statistics.end();
    if (row != statistics.end()) {
        if (row->second.inOctets != 0 || row->second.outOctets != 0) {
            ZReportSetValue(*entry, ZNumber::numberWithUnsignedLongLong(row->second.inOctets).get(),
                            kZSystemReportNetworkAdapterBytesIn);
            ZReportSetValue(*entry, ZNumber::numberWithUnsignedLongLong(row->second.outOctets).get(),
                            kZSystemReportNetworkAdapterBytesOut);
            sawTraffic = true;
        }
        tableSpeed = row->second.speed;
    }

    bool isActive;
    if (ZRef<ZNumber> enabled = adapter.numberForKey(key("NetEnabled"))) {
        isActive = enabled->boolValue();
        ZReportSetValue(*entry, enabled.get(), kZSystemReportNetworkAdapterIsActive);
    } else {
        isActive = status ? isActiveStatus(status->intValue()) : sawTraffic;
        ZReportSetValue(*entry, ZNumber::numberWithBool(isActive).get(), kZSystemReportNetworkAdapterIsActive);
    }

    const uint64_t speed = isActive && listed && listed->transmitSpeed != 0 ? listed->transmitSpeed : tableSpeed;
    if (speed != 0)
        ZReportSetValue(*entry, ZNumber::numberWithUnsignedLongLong(speed).get(), kZSystemReportNetworkAdapterSpeed);
    return entry;
}

}  // namespace

ZRef<ZObject> ZNetworkReportLinux::create() {
    return ZRef<ZObject>(createWithSources(std::string(), kDefaultResolverPath).get());
}

ZRef<ZNetworkReportLinux> ZNetworkReportLinux::createWithSources(const std::string& root,
                                                                 const std::string& resolverPath) {
    ZRef<ZNetworkReportLinux> report(new ZNetworkReportLinux());
    report->m_root = root;
    report->m_resolverPath = resolverPath;
    return report;
}

void* ZNetworkReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetworkReportLinux, ZObject, ZNetworkReport, MReport>(this, name);
}

ZRef<ZObject> ZNetworkReportLinux::report() {
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::createWithRoot(m_root);
    if (!inventory)
        return nullptr;
    inventory->setResolverPath(m_resolverPath);
    InterfaceTable statistics;
    int error = 0;
    if (!ZIPHelperLinux::interfaceTable(m_root, statistics, error))
        statistics.clear();  // no counters and no table speeds; not logged
    AdapterMap adapters;
    if (!ZIPHelperLinux::adaptersByName(m_root, adapters, error)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot obtain IP_ADAPTER_ADDRESSES_LH info with error 0x%x.",
             static_cast<unsigned>(error));
        adapters.clear();
    }
    return ZRef<ZObject>(reportFrom(inventory.get(), adapters, statistics).get());
}

ZRef<ZMutableArray> ZNetworkReportLinux::reportFrom(ZWbemAccessor* inventory, const AdapterMap& adapters,
                                                    const InterfaceTable& statistics) {
    if (!inventory)
        return nullptr;
    ZRef<ZArray> objects = query(*inventory, "SELECT * FROM Win32_NetworkAdapter");
    ZRef<ZMutableArray> list = objects ? ZMutableArray::array() : nullptr;
    if (!list)
        return nullptr;
    for (uint64_t i = 0; i < objects->count(); ++i) {
        auto* adapter = ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(i));
        ZRef<ZString> connection = adapter ? adapter->stringForKey(key("NetConnectionID")) : nullptr;
        if (!connection)
            continue;  // miniports and other adapters without a connection
        ZRef<ZMutableDictionary> entry = adapterEntry(*inventory, *adapter, *connection, adapters, statistics);
        if (entry)
            (void)list->addObject(entry.get());  // fails only when memory is short
    }
    return list;
}

#include "PlatformBackends/ArborModules/Network/ZNetIfaceListLinux.h"

#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "PlatformBackends/ArborModules/Network/ZNetlink.h"

Z_DEFINE_CLASS_NAME(ZNetIfaceListLinux);
Z_REGISTER_IMPLEMENTATION(ZNetIfaceListLinux, ZNetIfaceList, &ZNetIfaceListLinux::create, 1);

namespace {

constexpr const char kTag[] = "ZNetIfaceListLinux";

// IANA interface types.
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePPP = 23;
constexpr uint32_t kIfTypeLoopback = 24;
constexpr uint32_t kIfTypeWireless = 71;
constexpr uint32_t kIfTypeTunnel = 131;

// A kernel interface name names a folder of /sys/class/net only when it is
// a single path component.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isWireless(const std::string& name) {
    if (!isPlainName(name))
        return false;
    struct stat info;
    return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &info) == 0;
}

uint32_t ifTypeFor(const ZNetlinkLink& link) {
    switch (link.type) {
    case ARPHRD_ETHER:
        return isWireless(link.name) ? kIfTypeWireless : kIfTypeEthernet;
    case ARPHRD_IEEE80211:
        return kIfTypeWireless;
    case ARPHRD_LOOPBACK:
        return kIfTypeLoopback;
    case ARPHRD_PPP:
        return kIfTypePPP;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_NONE:  // TUN devices
        return kIfTypeTunnel;
    default:
        return kIfTypeOther;
    }
}

ZRef<ZSocketAddress> socketAddressFor(const ZNetlinkAddress& address) {
    if (address.family == AF_INET && address.address.size() == 4) {
        uint32_t networkOrder;
        std::memcpy(&networkOrder, address.address.data(), sizeof networkOrder);  // the kernel's bytes as they are
        return ZSocketAddress::addressWithIPv4(networkOrder);
    }
    if (address.family == AF_INET6 && address.address.size() == 16)
        return ZSocketAddress::addressWithIPv6Bytes(address.address.data());
    return nullptr;
}

// The IPv4 mask of a prefix length (0 to 32).
ZRef<ZSocketAddress> maskFor(uint8_t prefixLength) {
    const uint32_t bits = prefixLength >= 32 ? 32 : prefixLength;
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return ZSocketAddress::addressWithIPv4(htonl(mask));
}

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

bool isActive(const ZDictionary* record) {
    return record->objectForKey(key("up").get()) && !record->objectForKey(key("loopback").get()) &&
           record->objectForKey(key("addresses").get());
}

}  // namespace

ZRef<ZObject> ZNetIfaceListLinux::create() { return ZRef<ZObject>(new ZNetIfaceListLinux); }

ZNetIfaceListLinux::~ZNetIfaceListLinux() = default;

void* ZNetIfaceListLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNetIfaceListLinux, ZObject, ZNetIfaceList>(this, name);
}

ZRef<ZMutableArray> ZNetIfaceListLinux::interfacesFromRecords(const ZNetlinkRecords& records, bool includeInactive) {
    ZRef<ZMutableArray> result = ZMutableArray::array();
    if (!result)
        return nullptr;
    int32_t order = 0;
    for (const ZNetlinkLink& link : records.links) {
        ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
        if (!record)
            return nullptr;
        ZRef<ZString> name = ZString::stringWithBytes(link.name.data(), link.name.size(), kZStringEncodingUTF8);
        if (!name)
            name = ZString::string();  // a name that is not UTF-8 stays empty
        // Failures below mean memory ran short; the record then lacks the key.
        (void)record->setObjectForKey(name.get(), key("name").get());
        (void)record->setObjectForKey(ZNumber::numberWithUnsignedInt(link.index).get(), key("ifIndex").get());
        (void)record->setObjectForKey(ZNumber::numberWithInt(order++).get(), key("orderIndex").get());
        ZRef<ZMutableArray> addresses;
        ZRef<ZSocketAddress> chosen;
        ZRef<ZSocketAddress> netmask;
        bool hasIPv4 = false;
        for (const ZNetlinkAddress& entry : records.addresses) {
            if (entry.index != link.index)
                continue;
            ZRef<ZSocketAddress> address = socketAddressFor(entry);
            if (!address)
                continue;
            if (!addresses)
                addresses = ZMutableArray::array();
            if (!addresses || addresses->addObject(address.get()).failed())
                return nullptr;
            if (entry.family == AF_INET) {
                // The last IPv4 address is the one given, and its mask.
                chosen = address;
                netmask = maskFor(entry.prefixLength);
                hasIPv4 = true;
            } else if (!hasIPv4 && !chosen) {
                chosen = address;
            }
        }
        if (addresses) {
            (void)record->setObjectForKey(addresses.get(), key("addresses").get());
            (void)record->setObjectForKey(chosen.get(), key("address").get());
        }
        (void)record->setObjectForKey(name.get(), key("friendlyName").get());
        if (!link.hardwareAddress.empty())
            (void)record->setObjectForKey(
                ZData::dataWithBytes(link.hardwareAddress.data(), link.hardwareAddress.size()).get(),
                key("ether").get());
        (void)record->setObjectForKey(ZNumber::numberWithUnsignedInt(link.mtu).get(), key("mtu").get());
        const uint32_t ifType = ifTypeFor(link);
        (void)record->setObjectForKey(ZNumber::numberWithUnsignedInt(ifType).get(), key("ifType").get());
        if (ifType == kIfTypeLoopback)
            (void)record->setBoolForKey(true, key("loopback").get());
        // Running: up with a carrier (or a link that cannot tell, as a dummy).
        if ((link.flags & IFF_UP) && (link.flags & IFF_RUNNING))
            (void)record->setBoolForKey(true, key("up").get());
        if (netmask)
            (void)record->setObjectForKey(netmask.get(), key("netmask").get());
        if (includeInactive || isActive(record.get())) {
            if (result->addObject(record.get()).failed())
                return nullptr;
        }
    }
    return result;
}

ZRef<ZMutableArray> ZNetIfaceListLinux::interfaces(bool includeInactive) {
    ZNetlinkRecords records;
    ZResult result = ZNetlink::dump(RTM_GETLINK, AF_UNSPEC, records);
    if (result.ok())
        result = ZNetlink::dump(RTM_GETADDR, AF_UNSPEC, records);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "Failed to obtain interface list, err %d", result.code());
        return nullptr;
    }
    return interfacesFromRecords(records, includeInactive);
}

ZRef<ZMutableDictionary> ZNetIfaceListLinux::interfacesByName(bool includeInactive) {
    ZRef<ZMutableDictionary> byName = ZMutableDictionary::dictionary();
    ZRef<ZMutableArray> list = interfaces(includeInactive);
    if (!byName || !list)
        return byName;
    const uint64_t count = list->count();
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i));
        if (ZRef<ZObject> name = record ? record->objectForKey(key("name").get()) : nullptr)
            (void)byName->setObjectForKey(record, name.get());  // fails only when memory is short
    }
    return byName;
}

ZRef<ZString> ZNetIfaceListLinux::primaryInterfaceName() {
    ZRef<ZMutableArray> list = interfaces(/*includeInactive=*/false);
    if (!list)
        return nullptr;
    // The smallest order index wins; the search starts from a bound above
    // any real one.
    int64_t best = 9999;
    ZRef<ZString> name;
    const uint64_t count = list->count();
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i));
        ZRef<ZNumber> order = record ? record->objectForKeyOfClass<ZNumber>(key("orderIndex").get()) : nullptr;
        if (order && order->longLongValue() < best) {
            best = order->longLongValue();
            name = record->objectForKeyOfClass<ZString>(key("name").get());
        }
    }
    return name;
}

ZRef<ZString> ZNetIfaceListLinux::friendlyNameForInterface(ZString* name) {
    ZRef<ZMutableArray> list = interfaces(/*includeInactive=*/true);
    const uint64_t count = list ? list->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i));
        ZRef<ZString> recordName = record ? record->objectForKeyOfClass<ZString>(key("name").get()) : nullptr;
        if (recordName && name && recordName->isEqual(name))
            return record->objectForKeyOfClass<ZString>(key("friendlyName").get());
    }
    return ZRef<ZString>(name);
}

ZRef<ZMutableArray> ZNetIfaceListLinux::activeAddresses() {
    ZRef<ZMutableArray> addresses = ZMutableArray::array();
    ZRef<ZMutableArray> list = interfaces(/*includeInactive=*/false);
    if (!addresses || !list)
        return addresses;
    const uint64_t count = list->count();
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i));
        if (!record)
            continue;
        if (ZRef<ZArray> all = record->objectForKeyOfClass<ZArray>(key("addresses").get())) {
            const uint64_t n = all->count();
            for (uint64_t j = 0; j < n; ++j) {
                if (ZSocketAddress* address = ZConformsTo<ZSocketAddress>(all->objectAtIndexUnretained(j)))
                    (void)addresses->addObject(address);  // fails only when memory is short
            }
        } else if (ZRef<ZSocketAddress> address = record->objectForKeyOfClass<ZSocketAddress>(key("address").get())) {
            (void)addresses->addObject(address.get());
        }
    }
    return addresses;
}

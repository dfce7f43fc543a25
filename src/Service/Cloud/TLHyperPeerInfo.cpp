#include "Service/Cloud/TLHyperPeerInfo.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLHyperMessage.h"

Z_DEFINE_CLASS_NAME(TLHyperPeerInfo);

namespace {

constexpr const char kTag[] = "TLHyperConn";

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

// The numeric address under the key; null when absent, not a string or not
// a numeric IPv4 or IPv6 address (names are never looked up).
ZRef<ZSocketAddress> numericAddress(const ZDictionary* dictionary, const char* key) {
    ZRef<ZString> value = dictionary->stringForKey(text(key).get());
    return value ? ZSocketAddress::addressWithString(value.get()) : nullptr;
}

// The strings of the array under the key; null when it is not an array.
ZRef<ZArray> stringsOf(const ZDictionary* dictionary, const char* key) {
    ZRef<ZArray> value = dictionary->arrayForKey(text(key).get());
    if (!value)
        return nullptr;
    ZRef<ZMutableArray> strings = ZMutableArray::array();
    if (!strings)
        return nullptr;
    for (uint64_t i = 0; i < value->count(); ++i) {
        ZObject* item = value->objectAtIndexUnretained(i);
        if (ZConformsTo<ZString>(item) && strings->addObject(item).failed())
            return nullptr;
    }
    return strings;
}

const char* textOf(const ZString* value) { return value && value->UTF8String() ? value->UTF8String() : "(null)"; }

}  // namespace

TLHyperPeerInfo::~TLHyperPeerInfo() = default;

void* TLHyperPeerInfo::conformsTo(ZClassName name) { return ZConformsToChain<TLHyperPeerInfo, ZObject>(this, name); }

ZRef<TLHyperPeerInfo> TLHyperPeerInfo::peerInfoWithDictionary(const ZDictionary* dictionary) {
    ZRef<TLHyperPeerInfo> info(new TLHyperPeerInfo);
    if (!dictionary)
        return info;
    info->m_proto = dictionary->stringForKey(text("proto").get());
    info->m_externalAddress = numericAddress(dictionary, "external_ip");
    info->m_internalAddress = numericAddress(dictionary, "internal_ip");
    info->m_machineUID = dictionary->stringForKey(text("machineuid").get());
    info->m_udpProtocols = stringsOf(dictionary, "udp_protocols");
    if (ZRef<ZString> version = dictionary->stringForKey(text("hyperversion").get())) {
        ZRef<ZArray> parts = version->componentsSeparatedByString(text(".").get());
        if (parts && parts->count() == 2) {
            ZString* major = ZConformsTo<ZString>(parts->objectAtIndexUnretained(0));
            ZString* minor = ZConformsTo<ZString>(parts->objectAtIndexUnretained(1));
            info->m_versionMajor = major ? major->intValue() : 0;
            info->m_versionMinor = minor ? minor->intValue() : 0;
        }
    }
    info->m_clientInfo = dictionary->stringForKey(text("clientinfo").get());
    // Only the presence of the array matters, whatever it holds.
    info->m_cryptMethods = dictionary->arrayForKey(text("crypt_methods").get());
    return info;
}

void TLHyperPeerInfo::readPeerInfo(const TLHyperMessage* message, ZRef<TLHyperPeerInfo>& peer,
                                   ZRef<ZSocketEndpoint>& ownExternal) {
    const ZDictionary* fields = message ? message->fields() : nullptr;
    if (!fields)
        return;
    if (ZRef<ZDictionary> described = fields->dictionaryForKey(text("peerinfo").get())) {
        if (ZRef<TLHyperPeerInfo> info = peerInfoWithDictionary(described.get()))
            peer = info;
    }
    ZRef<ZString> address = fields->stringForKey(text("external_ip").get());
    ZRef<ZNumber> port = fields->numberForKey(text("external_port").get());
    if (address && port) {
        const int64_t value = port->longLongValue();
        ownExternal = (value >= 0 && value <= 65535)
                          ? ZSocketEndpoint::endpointWithAddressString(address.get(), static_cast<int32_t>(value))
                          : nullptr;
        if (!ownExternal)
            ZLog(kTag, nullptr, kZLogDebug, "own external endpoint %s:%lld is not numeric", textOf(address.get()),
                 static_cast<long long>(value));
    }
}

ZRef<ZMutableDictionary> TLHyperPeerInfo::clientInfo(const ZString* ownMachineUID, const ZString* targetMachineUID,
                                                     const ZString* token, const ZArray* localAddresses,
                                                     bool isUDPAllowed) {
    ZLog(kTag, nullptr, kZLogDebug, "preparing client info");
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    ZRef<ZMutableArray> addresses = ZMutableArray::array();
    if (!info || !addresses)
        return nullptr;
    for (uint64_t i = 0; localAddresses && i < localAddresses->count(); ++i) {
        ZSocketAddress* address = ZConformsTo<ZSocketAddress>(localAddresses->objectAtIndexUnretained(i));
        ZRef<ZString> addressText = address ? address->stringValue() : nullptr;
        if (addressText && addresses->addObject(addressText.get()).failed())
            return nullptr;
    }
    auto put = [&](MObject* value, const char* key) {
        return !value || info->setObjectForKey(value, text(key).get()).ok();
    };
    ZRef<ZArray> crypt = ZArray::arrayWithObject(text("aes128_cbc").get());
    ZRef<ZArray> udp = isUDPAllowed ? ZArray::arrayWithObject(text("zudp").get()) : nullptr;
    if (!put(const_cast<ZString*>(ownMachineUID), "machineuid") ||
        !put(const_cast<ZString*>(targetMachineUID), "targetmachineuid") ||
        !put(const_cast<ZString*>(token), "token") || !put(addresses.get(), "internal_addresses") ||
        !put(ZString::stringWithFormat("%d.%d", kVersionMajor, kVersionMinor).get(), "hyperversion") || !crypt ||
        !put(crypt.get(), "crypt_methods") || (isUDPAllowed && (!udp || !put(udp.get(), "udp_protocols"))))
        return nullptr;
    return info;
}

bool TLHyperPeerInfo::isOlderThanOwnVersion() const {
    if (m_versionMajor != kVersionMajor)
        return m_versionMajor < kVersionMajor;
    return m_versionMinor < kVersionMinor;
}

bool TLHyperPeerInfo::supportsUDPProtocol(const char* name) const {
    return m_udpProtocols && m_udpProtocols->containsObject(text(name).get());
}

ZRef<ZString> TLHyperPeerInfo::description() const {
    ZRef<ZString> external = m_externalAddress ? m_externalAddress->stringValue() : nullptr;
    return ZString::stringWithFormat("<TLHyperPeerInfo %s external %s version %d.%d%s>", textOf(m_machineUID.get()),
                                     textOf(external.get()), m_versionMajor, m_versionMinor,
                                     m_cryptMethods ? " crypt" : "");
}

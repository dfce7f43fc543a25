// The device identifier, the software identifiers and the hardware serials
// of ZDeviceInfoLinux.
#include <algorithm>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Crypto/ZMD5.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "Platform/Device/ZDeviceInfoLinux.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

namespace {

constexpr char kTag[] = "DeviceInfo";

// The maker's keys.
constexpr char kMachineKey64[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel";
constexpr char kMachineKey32[] = "HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Quorvel";
constexpr char kUserKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Quorvel";
constexpr char kOlderUserValue[] = "HKEY_CURRENT_USER\\SOFTWARE\\Quorvel LTD\\DeviceUID";

// The length of a MAC text's address.
constexpr size_t kMACLength = 6;

const char* machineKey(bool is32BitView) { return is32BitView ? kMachineKey32 : kMachineKey64; }

ZRef<ZString> pathOf(const char* key, const char* value) { return ZString::stringWithFormat("%s\\%s", key, value); }

ZRef<ZString> stringAt(const ZString* path) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    if (!registry || !path)
        return nullptr;
    ZRef<ZObject> value = registry->valueAtPath(path);
    return ZRef<ZString>(ZConformsTo<ZString>(value));
}

const char* textOrNull(const ZString* text) { return text ? text->UTF8String() : "(null)"; }

}  // namespace

ZRef<ZString> ZDeviceInfoLinux::volumeSerialText(uint32_t serial) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                              static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24)};
    return ZHexStringFromBytes(bytes, sizeof bytes);
}

ZRef<ZString> ZDeviceInfoLinux::identifierOfText(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    if (!utf8)
        return nullptr;
    uint8_t digest[ZMD5::kDigestLength];
    if (!ZMD5::digest(utf8, std::char_traits<char>::length(utf8), digest))
        return nullptr;
    return ZHexStringFromBytes(digest, sizeof digest);
}

bool ZDeviceInfoLinux::isWellFormedIdentifier(const ZString* identifier) {
    if (!identifier || identifier->length() != 32)
        return false;
    for (uint64_t i = 0; i < 32; ++i) {
        const ZChar c = identifier->characterAtIndex(i);
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

void ZDeviceInfoLinux::orderAdapters(std::vector<ZNetworkAdapterFacts>& adapters) {
    std::erase_if(adapters, [](const ZNetworkAdapterFacts& adapter) { return adapter.isLoopback; });
    std::stable_sort(adapters.begin(), adapters.end(), [](const ZNetworkAdapterFacts& a, const ZNetworkAdapterFacts& b) {
        if (a.hasDevice != b.hasDevice)
            return a.hasDevice;
        return a.index < b.index;
    });
}

ZRef<ZArray> ZDeviceInfoLinux::physicalAddresses() {
    std::vector<ZNetworkAdapterFacts> adapters;
    if (!m_facts->networkAdapters(adapters))
        return nullptr;
    orderAdapters(adapters);
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return nullptr;
    for (const ZNetworkAdapterFacts& adapter : adapters) {
        // An address shorter than a MAC cannot make one.
        ZRef<ZObject> entry;
        if (adapter.address.size() >= kMACLength)
            entry = ZData::dataWithBytes(adapter.address.data(), adapter.address.size());
        else
            entry = ZNull::null();
        if (!entry || list->addObject(entry.get()).failed())
            return nullptr;
    }
    return list;
}

namespace {
ZRef<ZString> macTextOf(const ZData* address) {
    const auto* b = static_cast<const uint8_t*>(address->bytes());
    return ZString::stringWithFormat("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}
}  // namespace

ZRef<ZString> ZDeviceInfoLinux::macAddressString() {
    ZRef<ZArray> addresses = physicalAddresses();
    for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
        if (ZData* address = ZConformsTo<ZData>(addresses->objectAtIndexUnretained(i)))
            return macTextOf(address);
    }
    return nullptr;
}

ZRef<ZArray> ZDeviceInfoLinux::macAddressStrings() {
    ZRef<ZMutableArray> texts = ZMutableArray::array();
    if (!texts)
        return nullptr;
    ZRef<ZArray> addresses = physicalAddresses();
    for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
        ZData* address = ZConformsTo<ZData>(addresses->objectAtIndexUnretained(i));
        ZRef<ZString> text = address ? macTextOf(address) : ZString::constant("(null)");
        if (!text || texts->addObject(text.get()).failed())
            return nullptr;
    }
    return texts;
}

ZRef<ZString> ZDeviceInfoLinux::biosSerial() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_hasBiosSerial) {
        m_biosSerial = inventorySerialLocked("SELECT SerialNumber FROM Win32_BIOS");
        m_hasBiosSerial = true;
    }
    return m_biosSerial;
}

ZRef<ZString> ZDeviceInfoLinux::baseboardSerial() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_hasBaseboardSerial) {
        m_baseboardSerial = inventorySerialLocked("SELECT SerialNumber FROM Win32_BaseBoard");
        m_hasBaseboardSerial = true;
    }
    return m_baseboardSerial;
}

ZRef<ZString> ZDeviceInfoLinux::systemVolumeSerial() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_hasVolumeSerial) {
        uint32_t serial = 0;
        if (m_facts->systemVolumeSerial(serial) && serial != 0)
            m_volumeSerial = volumeSerialText(serial);
        m_hasVolumeSerial = true;
    }
    return m_volumeSerial;
}

ZRef<ZString> ZDeviceInfoLinux::systemDiskSerial() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_systemDiskSerial) {
        ZRef<ZString> serial = m_facts->systemDiskSerial();
        // Trimmed like every fact; none is the empty text.
        const char* utf8 = serial ? serial->UTF8String() : nullptr;
        ZRef<ZString> trimmed = utf8 ? ZSystemFactFile::valueFromText(utf8) : nullptr;
        m_systemDiskSerial = trimmed ? trimmed : ZString::string();
    }
    return m_systemDiskSerial;
}

ZRef<ZString> ZDeviceInfoLinux::generateDeviceUID() {
    ZLog(kTag, this, kZLogDebug, "generating Device UID.");
    ZRef<ZString> mac = macAddressString();
    ZRef<ZString> bios = biosSerial();
    ZRef<ZString> disk = systemDiskSerial();
    ZRef<ZMutableString> input = ZMutableString::string();
    if (!input)
        return nullptr;
    input->appendString(mac.get());
    input->appendCharacter(u':');
    input->appendString(bios.get());
    input->appendCharacter(u':');
    input->appendString(disk.get());
    return identifierOfText(input.get());
}

ZRef<ZString> ZDeviceInfoLinux::deviceUIDHW() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_deviceUIDHW)
        m_deviceUIDHW = generateDeviceUID();
    return m_deviceUIDHW;
}

ZRef<ZString> ZDeviceInfoLinux::storedIdentifierAt(const char* path) {
    ZRef<ZString> identifier = stringAt(ZString::constant(path).get());
    if (identifier && !isWellFormedIdentifier(identifier.get())) {
        ZLog(kTag, this, kZLogDebug, "stored device UID is malformed: made anew.");
        return nullptr;
    }
    return identifier;
}

void ZDeviceInfoLinux::republishLocked(const ZString* value, const char* name) {
    // Root keeps the copy users read in step with the machine key (it is
    // rewritten only when it differs or readers would not trust it).
    if (!m_facts->isLocalSystem())
        return;
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    if (!registry ||
        registry->setPublicValueAtPath(const_cast<ZString*>(value), pathOf(machineKey(m_is32BitView), name).get())
            .failed())
        ZLog(kTag, this, kZLogDebug, "failed to publish %s", name);
}

ZResult ZDeviceInfoLinux::storeHardwareSerials(bool is32BitView) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    if (!registry)
        return kZErrFail;
    ZResult result = kZOK;
    if (ZRef<ZString> board = baseboardSerial()) {
        result = registry->setValueAtPath(board.get(), pathOf(machineKey(is32BitView), "MotherboardSN").get());
        if (result.failed())
            return result;
    }
    if (ZRef<ZString> bios = biosSerial())
        result = registry->setValueAtPath(bios.get(), pathOf(machineKey(is32BitView), "BIOSSN").get());
    return result;
}

ZRef<ZString> ZDeviceInfoLinux::deviceUID() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_deviceUID)
        return m_deviceUID;
    ZRef<ZString> identifier = storedIdentifierAt("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Quorvel\\DeviceUID");
    if (identifier)
        m_is32BitView = true;
    else
        identifier = storedIdentifierAt("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\DeviceUID");
    const bool wasInMachineKey = static_cast<bool>(identifier);

    if (identifier) {
        // Still this machine while its board and BIOS serials are those stored
        // with the identifier.
        const char* key = machineKey(m_is32BitView);
        ZRef<ZString> storedBoard = stringAt(pathOf(key, "MotherboardSN").get());
        ZRef<ZString> storedBios = stringAt(pathOf(key, "BIOSSN").get());
        if (storedBoard && storedBios) {
            ZRef<ZString> board = baseboardSerial();
            ZRef<ZString> bios = biosSerial();
            if (board && bios) {
                if (!ZStringsEqual(storedBoard.get(), board.get())) {
                    ZLog(kTag, this, kZLogDebug, "motherboard serial number changed %s -> %s", textOrNull(storedBoard.get()),
                         textOrNull(board.get()));
                    identifier = nullptr;
                }
                if (!ZStringsEqual(storedBios.get(), bios.get())) {
                    ZLog(kTag, this, kZLogDebug, "BIOS serial number changed %s -> %s", textOrNull(storedBios.get()),
                         textOrNull(bios.get()));
                    identifier = nullptr;
                }
            }
        } else {
            // Stored before the serials were: they are added now. A user
            // process cannot, and keeps the identifier all the same.
            (void)storeHardwareSerials(m_is32BitView);
        }
        if (identifier)
            republishLocked(identifier.get(), "DeviceUID");
    }

    if (!identifier && !wasInMachineKey) {
        identifier = storedIdentifierAt(kOlderUserValue);
        if (!identifier)
            identifier = storedIdentifierAt("HKEY_CURRENT_USER\\SOFTWARE\\Quorvel\\DeviceUID");
    }

    if (!identifier) {
        identifier = deviceUIDHW();
        ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
        const char* key = machineKey(m_is32BitView);
        ZResult result = registry ? registry->createDirectoryAtPath(ZString::constant(key).get(), true) : kZErrFail;
        if (result.ok()) {
            // Every user may read the identifier: it goes to the public copy too.
            result = registry->setPublicValueAtPath(identifier.get(), pathOf(key, "DeviceUID").get());
            if (result.ok())
                result = storeHardwareSerials(m_is32BitView);
        } else if (registry) {
            result = registry->createDirectoryAtPath(ZString::constant(kUserKey).get(), true);
            if (result.ok())
                result = registry->setValueAtPath(identifier.get(), pathOf(kUserKey, "DeviceUID").get());
        }
        if (result.failed())
            ZLog(kTag, this, kZLogWarn, "Failed to write deviceUID");
    }
    m_deviceUID = identifier;
    return m_deviceUID;
}

ZRef<ZString> ZDeviceInfoLinux::deviceUIDSW() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_deviceUIDSW)
        return m_deviceUIDSW;
    if (!m_deviceUID)
        (void)deviceUID();  // settles the view the software identifier lives in
    m_deviceUIDSW = stringAt(pathOf(machineKey(m_is32BitView), "DeviceUIDSW").get());
    if (m_deviceUIDSW)
        republishLocked(m_deviceUIDSW.get(), "DeviceUIDSW");
    else
        m_deviceUIDSW = readUserDeviceUIDSW();
    if (!m_deviceUIDSW)
        resetDeviceUIDSW();
    return m_deviceUIDSW;
}

void ZDeviceInfoLinux::resetDeviceUIDSW() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ZRef<ZGUID> guid = ZGUID::randomGUID();
    ZRef<ZString> identifier = guid ? guid->string() : nullptr;
    if (!identifier)
        return;
    m_deviceUIDSW = identifier;
    (void)storeDeviceUIDSW(identifier.get());  // a failure is logged there; the identifier stands
}

ZResult ZDeviceInfoLinux::storeDeviceUIDSW(const ZString* identifier) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ZResult result = registry ? registry->createDirectoryAtPath(ZString::constant(kMachineKey64).get(), true)
                              : kZErrFail;
    if (result.ok()) {
        result = registry->setPublicValueAtPath(const_cast<ZString*>(identifier),
                                                pathOf(machineKey(m_is32BitView), "DeviceUIDSW").get());
    } else {
        writeUserDeviceUIDSW(identifier);
    }
    if (result.failed())
        ZLog(kTag, this, kZLogWarn, "Failed to write deviceUIDSW");
    return result;
}

ZRef<ZString> ZDeviceInfoLinux::userDeviceUIDSW() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_userDeviceUIDSW)
        return m_userDeviceUIDSW;
    m_userDeviceUIDSW = readUserDeviceUIDSW();
    if (!m_userDeviceUIDSW) {
        ZRef<ZGUID> guid = ZGUID::randomGUID();
        m_userDeviceUIDSW = guid ? guid->string() : nullptr;
        if (m_userDeviceUIDSW)
            writeUserDeviceUIDSW(m_userDeviceUIDSW.get());
    }
    return m_userDeviceUIDSW;
}

ZRef<ZString> ZDeviceInfoLinux::readUserDeviceUIDSW() {
    ZRef<ZString> key = userKeyPath();
    if (!key)
        return nullptr;
    return stringAt(ZString::stringWithFormat("%s\\DeviceUIDSW", key->UTF8String()).get());
}

void ZDeviceInfoLinux::writeUserDeviceUIDSW(const ZString* identifier) {
    ZRef<ZString> key = userKeyPath();
    if (m_facts->isLocalSystem() && !key) {
        ZLog(kTag, this, kZLogDebug, "failed to write user device uid sw due to failed logged user identification.");
        return;
    }
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ZResult result = registry ? registry->createDirectoryAtPath(ZString::constant(kUserKey).get(), true) : kZErrFail;
    if (result.ok() && key)
        result = registry->setValueAtPath(const_cast<ZString*>(identifier),
                                          ZString::stringWithFormat("%s\\DeviceUIDSW", key->UTF8String()).get());
    if (result.failed())
        ZLog(kTag, this, kZLogDebug, "Failed to write user device uid sw");
}

ZRef<ZString> ZDeviceInfoLinux::userKeyPath() {
    if (!m_facts->isLocalSystem())
        return ZString::constant(kUserKey);
    ZRef<ZString> sid = sessionUserSIDString();
    if (!sid) {
        ZLog(kTag, this, kZLogDebug, "failed to get current logged user sid.");
        return nullptr;
    }
    return ZString::stringWithFormat("HKEY_USERS\\%s\\SOFTWARE\\Quorvel", sid->UTF8String());
}

ZRef<ZString> ZDeviceInfoLinux::sessionUserSIDString() { return m_facts->sessionUserSIDString(); }

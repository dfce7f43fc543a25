#include "Shared/Settings/TLAgentPrefs.h"

#include "Shared/App/MTLAgentDefaults.h"
#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "ArborFoundation/Settings/ZAppSettingsGeneric.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

constexpr const char* kLogTag = "TLAgentPrefs";

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

// The six permissions kept in the store: the record's entry name and the
// stored name (under which the defaults are kept too).
struct Permission {
    const char* entry;
    const char* stored;
};
constexpr Permission kPermissions[] = {
    {kTLAgentPermissionLocationReporting, kTLAgentLocationReporting},
    {kTLAgentPermissionSystemReporting, kTLAgentSystemReporting},
    {kTLAgentPermissionSystemActions, kTLAgentSettingSystemActions},
    {kTLAgentPermissionRemoteConsole, kTLAgentSettingRemoteConsole},
    {kTLAgentPermissionScreenshot, kTLAgentSettingScreenshot},
    {kTLAgentPermissionAutoUpdate, kTLAgentSettingAutoUpdate},
};

// The expirations the older access-code entry may hold (seconds; -1 never).
constexpr int32_t kOldExpirations[] = {3600, 21600, 86400, 604800, -1};

// The shortest custom access code.
constexpr uint64_t kMinimumCodeLength = 4;

// Helpers over the record's dictionary and the store; failures to set a
// value come from allocation only, and a record short of it reads as the
// readers' own fallback for a missing key.
void setValue(ZMutableDictionary* dictionary, MObject* value, const char* name) {
    (void)dictionary->setOrRemoveObjectForKey(value, key(name).get());
}

bool loadBool(MTLAgentDefaults* defaults, ZAppSettings* store, const char* name) {
    ZRef<ZString> k = key(name);
    ZRef<ZObject> stored = store->objectForKey(k.get());
    if (const ZNumber* number = ZConformsTo<ZNumber>(stored))
        return number->boolValue();
    return defaults && defaults->defaultBoolForKey(k.get());
}

void loadBoolKey(MTLAgentDefaults* defaults, ZAppSettings* store, ZMutableDictionary* settings, const char* name) {
    (void)settings->setBoolForKey(loadBool(defaults, store, name), key(name).get());
}

ZRef<ZObject> defaultObject(MTLAgentDefaults* defaults, const char* name) {
    ZDictionary* table = defaults ? defaults->defaults() : nullptr;
    return table ? table->objectForKey(key(name).get()) : nullptr;
}

void loadObjectKey(MTLAgentDefaults* defaults, ZAppSettings* store, ZMutableDictionary* settings, const char* name) {
    ZRef<ZObject> value = store->objectForKey(key(name).get());
    if (!value)
        value = defaultObject(defaults, name);
    setValue(settings, value.get(), name);
}

// A boolean the record does not hold is written as its default, so that a
// record made from a file that did not name it keeps the default once stored.
void saveBool(const ZDictionary* settings, ZAppSettings* store, const char* name) {
    store->setBoolForKey(TLAgentDefaultsAgent::sharedDefaults()->settingBool(settings, name), key(name).get());
}

void saveText(const ZDictionary* settings, ZAppSettings* store, const char* name) {
    ZRef<ZString> k = key(name);
    store->setOrRemoveObjectForKey(settings->stringForKey(k.get()).get(), k.get());
}

bool isText(const ZString* text, const char* literal) { return text && text->isEqual(key(literal).get()); }

// The older access-code entry: a binary property list of a dictionary with
// the mode, the expiration and the code. False when it cannot give a valid
// part; part is changed only on success.
bool decodeOldAccessCode(MObject* value, TLAgentAccessCodeSettings& part) {
    const ZData* data = ZConformsTo<ZData>(value);
    if (!data)
        return false;
    ZRef<ZObject> root = ZPropertyList::propertyListWithData(data);
    const ZDictionary* dictionary = ZConformsTo<ZDictionary>(root.get());
    if (!dictionary)
        return false;
    ZRef<ZNumber> mode = dictionary->numberForKey(key(kTLAgentAccessCodeMode).get());
    if (!mode)
        return false;
    switch (mode->longLongValue()) {
    case 2:
        part.mode = 2;
        part.code = nullptr;
        return true;
    case 1: {
        ZRef<ZString> code = dictionary->stringForKey(key(kTLAgentAccessCode).get());
        if (!code || code->length() < kMinimumCodeLength)
            return false;
        part.mode = 1;
        part.code = code;
        part.expirationTimeout = -1;
        return true;
    }
    case 0: {
        ZRef<ZNumber> expiration = dictionary->numberForKey(key(kTLAgentAccessCodeExpirationTimeout).get());
        if (!expiration)
            return false;
        int64_t seconds = expiration->longLongValue();
        for (int32_t allowed : kOldExpirations) {
            if (seconds == allowed) {
                part.mode = 0;
                part.expirationTimeout = allowed;
                part.code = nullptr;
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

void loadAccessCode(ZAppSettings* store, TLAgentSettings* settings) {
    TLAgentAccessCodeSettings part;  // mode 0, 21600, no code, last update 0
    if (store->hasObjectForKey(key(kTLAgentAccessCodeMode).get())) {
        part.mode = store->intForKey(key(kTLAgentAccessCodeMode).get());
        int32_t expiration = store->intForKey(key(kTLAgentAccessCodeExpirationTimeout).get());
        // Below an hour counts as an hour; a negative value (-1, never)
        // stays as it is.
        if (expiration >= 0 && expiration < 3600)
            expiration = 3600;
        part.expirationTimeout = expiration;
        part.lastUpdate = store->doubleForKey(key(kTLAgentAccessCodeLastUpdateTS).get());
        part.code = store->stringForKey(key(kTLAgentAccessCode).get());
    } else {
        ZLog(kLogTag, nullptr, kZLogDebug, "Trying to load old win32 ac settings");
        ZRef<ZObject> old = store->objectForKey(key(kTLAgentSettingAC).get());
        TLAgentAccessCodeSettings decoded;
        if (old && decodeOldAccessCode(old.get(), decoded)) {
            part = decoded;
        } else {
            ZLog(kLogTag, nullptr, kZLogInfo, "failed to decode AC settings, using defaults.");
        }
    }
    settings->accessCode() = part;
}

// Sets the parsed list of a stored text, or removes the key when the text
// does not parse; a key with nothing stored is left alone.
void loadList(ZAppSettings* store, ZMutableDictionary* settings, const char* name,
              ZRef<ZMutableArray> (*parse)(const ZString*)) {
    ZRef<ZString> text = store->stringForKey(key(name).get());
    if (!text)
        return;
    ZRef<ZMutableArray> list = parse(text.get());
    setValue(settings, list.get(), name);
}

// Sets a non-empty address list from a stored text and drops the other list;
// an empty one removes the key. Answers whether a text was stored.
bool loadAddressList(ZAppSettings* store, ZMutableDictionary* settings, const char* name, const char* other) {
    ZRef<ZString> text = store->stringForKey(key(name).get());
    if (!text)
        return false;
    ZRef<ZMutableArray> list = TLAgentPrefs::parseTextList(text.get());
    setValue(settings, list && list->count() > 0 ? list.get() : nullptr, name);
    settings->removeObjectForKey(key(other).get());
    return true;
}

// Splits at every "," (an empty text has no piece; a "," at either end
// leaves an empty piece there) and hands each piece to add; false as soon as
// add refuses.
template <typename Add>
bool forEachPiece(const ZString* text, Add add) {
    if (!text)
        return false;
    const ZChar* units = text->characters();
    uint64_t length = text->length();
    if (length == 0)
        return true;
    uint64_t start = 0;
    for (uint64_t i = 0; i <= length; ++i) {
        if (i < length && units[i] != u',')
            continue;
        ZRef<ZString> piece = ZString::stringWithCharacters(units + start, i - start);
        if (!piece || !add(piece.get()))
            return false;
        start = i + 1;
    }
    return true;
}

ZRef<ZString> joined(const ZArray* array, bool asIntegers) {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    for (uint64_t i = 0, n = array ? array->count() : 0; i < n; ++i) {
        ZObject* element = array->objectAtIndexUnretained(i);
        if (i > 0)
            text->appendCString(",", kZStringEncodingUTF8);
        if (asIntegers) {
            const ZNumber* number = ZConformsTo<ZNumber>(element);
            const ZString* string = ZConformsTo<ZString>(element);
            int32_t value = number ? number->intValue() : string ? string->intValue() : 0;
            ZRef<ZString> digits = ZString::stringWithFormat("%d", value);
            if (digits)
                text->appendString(digits.get());
        } else if (const ZString* string = ZConformsTo<ZString>(element)) {
            text->appendString(string);
        } else if (ZRef<ZString> description = element ? element->description() : nullptr) {
            text->appendString(description.get());
        }
    }
    return text;
}

}  // namespace

namespace TLAgentPrefs {

bool parseInteger(const ZString* text, int64_t* value) {
    if (!text)
        return false;
    int64_t parsed = 0;
    if (text->parseLongLong(&parsed, 10).failed())
        return false;
    // The foundation's parser reads 64-bit patterns (2^63 to 2^64 - 1 come
    // back negative): a sign that disagrees with the text's own is such a
    // pattern, not the number written.
    ZRef<ZString> trimmed = text->stringByTrimmingWhitespace();
    bool isWrittenNegative = trimmed && trimmed->length() > 0 && trimmed->characterAtIndex(0) == u'-';
    if (parsed != 0 && (parsed < 0) != isWrittenNegative)
        return false;
    *value = parsed;
    return true;
}

ZRef<ZArray> propertyListArray(MObject* value) {
    const ZData* data = ZConformsTo<ZData>(value);
    if (!data)
        return nullptr;
    ZRef<ZObject> root = ZPropertyList::propertyListWithData(data);
    return ZRef<ZArray>(ZConformsTo<ZArray>(root.get()));
}

ZRef<ZString> portListText(const ZArray* ports) { return joined(ports, /*asIntegers=*/true); }

ZRef<ZString> textListText(const ZArray* texts) { return joined(texts, /*asIntegers=*/false); }

ZRef<ZMutableArray> parsePortList(const ZString* text) {
    ZRef<ZMutableArray> ports = ZMutableArray::array();
    bool isValid = ports && forEachPiece(text, [&](const ZString* piece) {
        int64_t port = 0;
        if (!parseInteger(piece, &port) || port < 1 || port > 65535)
            return false;
        return ports->addObject(ZNumber::numberWithInt(static_cast<int32_t>(port)).get()).ok();
    });
    return isValid ? ports : nullptr;
}

ZRef<ZMutableArray> parseURLList(const ZString* text) {
    ZRef<ZMutableArray> urls = ZMutableArray::array();
    bool isValid = urls && forEachPiece(text, [&](const ZString* piece) {
        if (!ZURL::URLWithString(piece))
            return false;
        ZRef<ZString> trimmed = piece->stringByTrimmingWhitespace();
        return trimmed && urls->addObject(trimmed.get()).ok();
    });
    return isValid ? urls : nullptr;
}

ZRef<ZMutableArray> splitList(const ZString* text) {
    ZRef<ZMutableArray> pieces = ZMutableArray::array();
    bool isValid = pieces && forEachPiece(text, [&](ZString* piece) { return pieces->addObject(piece).ok(); });
    return isValid ? pieces : nullptr;
}

ZRef<ZMutableArray> parseTextList(const ZString* text) {
    ZRef<ZMutableArray> texts = ZMutableArray::array();
    bool isValid = texts && forEachPiece(text, [&](const ZString* piece) {
        ZRef<ZString> trimmed = piece->stringByTrimmingWhitespace();
        return trimmed && texts->addObject(trimmed.get()).ok();
    });
    return isValid ? texts : nullptr;
}

void load(MTLAgentDefaults* defaults, ZAppSettings* store, TLAgentSettings* settings) {
    if (!store || !settings)
        return;
    ZMutableDictionary* record = settings->settings();

    // 1. Whether the service's cloud agent runs: on unless a number says no.
    {
        ZRef<ZObject> stored = store->objectForKey(key(kTLAgentShouldStart).get());
        const ZNumber* number = ZConformsTo<ZNumber>(stored);
        (void)record->setBoolForKey(number ? number->boolValue() : true, key(kTLAgentShouldStart).get());
    }
    // 2.
    for (const char* name : {kTLAgentSettingAllowTrustedWithoutAuth, kTLAgentSettingTLP2, kTLAgentSettingTLPFT,
                             kTLAgentSettingPublishBonjour})
        loadBoolKey(defaults, store, record, name);
    // 3.
    loadAccessCode(store, settings);
    // 4. The gateway.
    {
        ZRef<ZString> url = store->stringForKey(key(kTLAgentSettingGSURL1New).get());
        if (!url)
            url = ZString::stringWithUTF8String(kDefaultGatewayURL);
        setValue(record, url.get(), kTLAgentSettingGSURL1New);
    }
    // 5, 6. The update feed.
    loadObjectKey(defaults, store, record, kTLAgentSettingAppcastURL);
    {
        ZRef<ZObject> stored = store->objectForKey(key(kTLAgentSettingAppcastCheckInterval).get());
        const ZNumber* number = ZConformsTo<ZNumber>(stored);
        (void)record->setObjectForKey(
            ZNumber::numberWithInt(number ? number->intValue() : kDefaultAppcastCheckInterval).get(),
            key(kTLAgentSettingAppcastCheckInterval).get());
    }
    // 7. The proxy: its server keys only with the mode "custom".
    {
        ZRef<ZObject> defaultMode = defaultObject(defaults, kTLAgentSettingProxyMode);
        ZRef<ZString> mode(ZConformsTo<ZString>(defaultMode.get()));
        if (ZRef<ZString> stored = store->stringForKey(key(kTLAgentSettingProxyMode).get()))
            mode = stored;
        if (isText(mode.get(), kTLAgentProxyModeCustom)) {
            for (const char* name :
                 {kTLAgentSettingProxyHost, kTLAgentSettingProxyUsername, kTLAgentSettingProxyPassword})
                setValue(record, store->stringForKey(key(name).get()).get(), name);
            ZRef<ZObject> port = store->objectForKey(key(kTLAgentSettingProxyPort).get());
            if (const ZNumber* number = ZConformsTo<ZNumber>(port))
                (void)record->setIntegerForKey(number->intValue(), key(kTLAgentSettingProxyPort).get());
        }
        setValue(record, mode.get(), kTLAgentSettingProxyMode);
    }
    // 8. The permissions, from their stored names.
    bool isAutoUpdatePermitted = false;
    {
        ZRef<ZMutableDictionary> permissions = ZMutableDictionary::dictionary();
        for (const Permission& permission : kPermissions) {
            bool value = loadBool(defaults, store, permission.stored);
            if (permissions)
                (void)permissions->setBoolForKey(value, key(permission.entry).get());
            if (permission.entry == kTLAgentPermissionAutoUpdate)
                isAutoUpdatePermitted = value;
        }
        settings->setPermissions(permissions.get());
    }
    // 9.
    for (const char* name : {kTLAgentSettingDisableDD, kTLAgentSettingDisableDemoforge, kTLAgentSettingDisableOpenCL,
                             kTLAgentSettingDisableHWH264, kTLAgentSettingEnableConnectionInformer})
        loadBoolKey(defaults, store, record, name);
    // 10. Automatic updates imply checking for them.
    loadBoolKey(defaults, store, record, kTLAgentSettingCheckForUpdates);
    if (isAutoUpdatePermitted)
        (void)record->setBoolForKey(true, key(kTLAgentSettingCheckForUpdates).get());
    // 11.
    loadBoolKey(defaults, store, record, kTLAgentSettingCheckCADOnStartup);
    loadBoolKey(defaults, store, record, kTLAgentSettingHideTrayIcon);
    // 12. The settings lock.
    {
        ZRef<ZObject> type = store->stringForKey(key(kTLAgentSettingPasswordType).get());
        if (!type)
            type = defaultObject(defaults, kTLAgentSettingPasswordType);
        setValue(record, type.get(), kTLAgentSettingPasswordType);
        setValue(record, store->stringForKey(key(kTLAgentSettingPasswordHash).get()).get(),
                 kTLAgentSettingPasswordHash);
    }
    // 13. Always the default: the store is not consulted.
    setValue(record, defaultObject(defaults, kTLAgentSettingSessionReconnectTimeout).get(),
             kTLAgentSettingSessionReconnectTimeout);
    // 14.
    loadBoolKey(defaults, store, record, kTLAgentSettingForceSingleSession);
    // 15. Lists; an unreadable one is dropped rather than failing the load.
    loadList(store, record, kTLAgentSettingListenUDPPorts, &parsePortList);
    loadList(store, record, kTLAgentSettingListenTCPPorts, &parsePortList);
    loadList(store, record, kTLAgentSettingAdditionalCandidates, &parseURLList);
    // 16.
    for (const char* name : {kTLAgentSettingLockOnConsoleDisconnect, kTLAgentSettingAllowAskForConsent,
                             kTLAgentSettingAllowSessionCreation, kTLAgentSettingAllowAdminConnectAnySession,
                             kTLAgentSettingEnableCloudConnections, kTLAgentSettingEnableDirectConnections,
                             kTLAgentSettingAllowDirectRC, kTLAgentSettingAllowDirectFT, kTLAgentSettingAllowDirectTCP,
                             kTLAgentSettingAllowDirectUDP})
        loadBoolKey(defaults, store, record, name);
    // 17.
    loadObjectKey(defaults, store, record, kTLAgentSettingDirectPort);
    loadBoolKey(defaults, store, record, kTLAgentSettingDirectPublishBonjour);
    // 18. Address lists: the allow list, read last, wins.
    (void)loadAddressList(store, record, kTLAgentSettingDirectDenyList, kTLAgentSettingDirectAllowList);
    (void)loadAddressList(store, record, kTLAgentSettingDirectAllowList, kTLAgentSettingDirectDenyList);
}

void save(const TLAgentSettings* settings, const ZArray* services, ZAppSettings* store) {
    if (!settings || !store)
        return;
    const ZDictionary* record = settings->settings();
    ZLog(kLogTag, nullptr, kZLogDebug, "saving prefs");

    saveBool(record, store, kTLAgentShouldStart);
    {
        ZRef<ZData> data;
        if (services) {
            ZRef<ZMutableArray> dictionaries = TLWardenDesc::dictionariesFromServices(services);
            data = ZPropertyList::binaryDataWithPropertyList(dictionaries.get());
        }
        store->setOrRemoveObjectForKey(data.get(), key(kTLWardens).get());
    }
    {
        // An absent permission is written as the default of its stored name.
        ZRef<ZDictionary> permissions = record->dictionaryForKey(key(kTLAgentSettingPermissions).get());
        for (const Permission& permission : kPermissions) {
            ZRef<ZNumber> value = permissions ? permissions->numberForKey(key(permission.entry).get()) : nullptr;
            store->setBoolForKey(value ? value->boolValue()
                                       : TLAgentDefaultsAgent::sharedDefaults()->defaultBoolForKey(
                                             key(permission.stored).get()),
                                 key(permission.stored).get());
        }
    }
    for (const char* name : {kTLAgentSettingTLP2, kTLAgentSettingTLPFT, kTLAgentSettingPublishBonjour,
                             kTLAgentSettingAllowTrustedWithoutAuth})
        saveBool(record, store, name);

    const TLAgentAccessCodeSettings& part = settings->accessCode();
    store->setIntForKey(part.mode, key(kTLAgentAccessCodeMode).get());
    store->setIntForKey(part.expirationTimeout, key(kTLAgentAccessCodeExpirationTimeout).get());
    store->setDoubleForKey(part.lastUpdate, key(kTLAgentAccessCodeLastUpdateTS).get());
    store->setOrRemoveObjectForKey(part.code.get(), key(kTLAgentAccessCode).get());

    saveText(record, store, kTLAgentSettingGSURL1New);
    saveText(record, store, kTLAgentSettingProxyMode);
    if (isText(record->stringForKey(key(kTLAgentSettingProxyMode).get()).get(), kTLAgentProxyModeCustom)) {
        for (const char* name : {kTLAgentSettingProxyHost, kTLAgentSettingProxyUsername, kTLAgentSettingProxyPassword})
            saveText(record, store, name);
        store->setObjectForKey(ZNumber::numberWithInt(record->intForKey(key(kTLAgentSettingProxyPort).get())).get(),
                               key(kTLAgentSettingProxyPort).get());
    } else {
        for (const char* name : {kTLAgentSettingProxyHost, kTLAgentSettingProxyPort, kTLAgentSettingProxyUsername,
                                 kTLAgentSettingProxyPassword})
            store->removeObjectForKey(key(name).get());
    }
    if (ZRef<ZString> feed = record->stringForKey(key(kTLAgentSettingAppcastURL).get())) {
        store->setIntForKey(record->intForKey(key(kTLAgentSettingAppcastCheckInterval).get()),
                            key(kTLAgentSettingAppcastCheckInterval).get());
        store->setObjectForKey(feed.get(), key(kTLAgentSettingAppcastURL).get());
    } else {
        store->removeObjectForKey(key(kTLAgentSettingAppcastURL).get());
    }
    for (const char* name : {kTLAgentSettingDisableDD, kTLAgentSettingDisableDemoforge, kTLAgentSettingDisableOpenCL,
                             kTLAgentSettingDisableHWH264, kTLAgentSettingCheckForUpdates,
                             kTLAgentSettingEnableConnectionInformer, kTLAgentSettingCheckCADOnStartup,
                             kTLAgentSettingHideTrayIcon})
        saveBool(record, store, name);

    saveText(record, store, kTLAgentSettingPasswordType);
    if (isText(record->stringForKey(key(kTLAgentSettingPasswordType).get()).get(), "password"))
        saveText(record, store, kTLAgentSettingPasswordHash);
    else
        store->removeObjectForKey(key(kTLAgentSettingPasswordHash).get());

    if (ZRef<ZObject> single = record->objectForKey(key(kTLAgentSettingForceSingleSession).get()))
        store->setObjectForKey(single.get(), key(kTLAgentSettingForceSingleSession).get());

    if (ZRef<ZArray> ports = record->arrayForKey(key(kTLAgentSettingListenUDPPorts).get()))
        store->setOrRemoveObjectForKey(portListText(ports.get()).get(), key(kTLAgentSettingListenUDPPorts).get());
    if (ZRef<ZArray> ports = record->arrayForKey(key(kTLAgentSettingListenTCPPorts).get()))
        store->setOrRemoveObjectForKey(portListText(ports.get()).get(), key(kTLAgentSettingListenTCPPorts).get());
    if (ZRef<ZArray> candidates = record->arrayForKey(key(kTLAgentSettingAdditionalCandidates).get()))
        store->setOrRemoveObjectForKey(textListText(candidates.get()).get(),
                                       key(kTLAgentSettingAdditionalCandidates).get());

    for (const char* name : {kTLAgentSettingLockOnConsoleDisconnect, kTLAgentSettingAllowAskForConsent,
                             kTLAgentSettingAllowSessionCreation, kTLAgentSettingAllowAdminConnectAnySession,
                             kTLAgentSettingEnableCloudConnections, kTLAgentSettingEnableDirectConnections,
                             kTLAgentSettingAllowDirectRC, kTLAgentSettingAllowDirectFT, kTLAgentSettingAllowDirectTCP,
                             kTLAgentSettingAllowDirectUDP})
        saveBool(record, store, name);

    store->setOrRemoveObjectForKey(record->objectForKey(key(kTLAgentSettingDirectPort).get()).get(),
                                   key(kTLAgentSettingDirectPort).get());
    saveBool(record, store, kTLAgentSettingDirectPublishBonjour);

    if (ZRef<ZArray> allowed = record->arrayForKey(key(kTLAgentSettingDirectAllowList).get())) {
        store->setOrRemoveObjectForKey(textListText(allowed.get()).get(), key(kTLAgentSettingDirectAllowList).get());
        store->removeObjectForKey(key(kTLAgentSettingDirectDenyList).get());
    } else {
        store->removeObjectForKey(key(kTLAgentSettingDirectAllowList).get());
        ZRef<ZArray> denied = record->arrayForKey(key(kTLAgentSettingDirectDenyList).get());
        store->setOrRemoveObjectForKey(denied ? textListText(denied.get()).get() : nullptr,
                                       key(kTLAgentSettingDirectDenyList).get());
    }

    if (store->synchronize().failed())
        ZLog(kLogTag, nullptr, kZLogWarn, "failed to save settings.");
}

ZRef<TLAgentSettings> defaultSettings(MTLAgentDefaults* defaults) {
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZRef<ZObject> made = ZAppSettingsGeneric::create();
    ZAppSettings* empty = ZConformsTo<ZAppSettings>(made.get());
    if (!settings || !empty)
        return settings;
    // The access code as a store without one gives it, stated so that load
    // does not look for the older entry.
    empty->setIntForKey(0, key(kTLAgentAccessCodeMode).get());
    empty->setIntForKey(TLAgentSettings::kDefaultExpirationTimeout, key(kTLAgentAccessCodeExpirationTimeout).get());
    load(defaults ? defaults : TLAgentDefaultsAgent::sharedDefaults(), empty, settings.get());
    return settings;
}

void importACLAndServices(MTLAgentDefaults* defaults, const ZDictionary* imported, TLAgentSettings* settings,
                          ZRef<ZMutableArray>& services) {
    if (!settings)
        return;
    // What the file does not name keeps its default: the file's keys go over
    // the record of the defaults alone.
    ZRef<TLAgentSettings> base = defaultSettings(defaults);
    ZRef<ZMutableDictionary> merged = base ? base->dictionaryRepresentation() : nullptr;
    if (!merged)
        merged = ZMutableDictionary::dictionary();
    if (merged && imported)
        (void)merged->addEntriesFromDictionary(imported);  // only allocation fails
    ZRef<ZDictionary> basePermissions =
        base ? base->settings()->dictionaryForKey(key(kTLAgentSettingPermissions).get()) : nullptr;
    ZRef<ZMutableDictionary> permissions = basePermissions ? ZMutableDictionary::dictionaryWithDictionary(basePermissions.get())
                                                           : ZMutableDictionary::dictionary();
    if (imported && permissions) {
        for (const Permission& permission : kPermissions) {
            if (ZRef<ZNumber> value = imported->numberForKey(key(permission.entry).get()))
                (void)permissions->setObjectForKey(value.get(), key(permission.entry).get());  // only allocation fails
        }
    }
    settings->applyDictionary(merged.get());
    settings->setPermissions(permissions.get());

    if (ZRef<ZArray> acl = imported ? imported->arrayForKey(key(kTLAgentACL).get()) : nullptr) {
        ZLog(kLogTag, nullptr, kZLogDebug, "imported ACL: %N", static_cast<const ZObject*>(acl.get()));
        setValue(settings->settings(), ZMutableArray::arrayWithArray(acl.get()).get(), kTLAgentACL);
    }

    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (imported && list) {
        struct Service {
            const char* enabled;
            const char* port;
            const char* type;
        };
        for (const Service& service : {Service{kTLAgentSettingEnableVNC, kTLAgentSettingVNCPort, "vnc"},
                                       Service{kTLAgentSettingEnableRDP, kTLAgentSettingRDPPort, "rdp"}}) {
            if (!imported->boolForKey(key(service.enabled).get()))
                continue;
            ZRef<TLWardenDesc> desc = TLWardenDesc::create(
                key(service.type).get(), static_cast<int32_t>(imported->integerForKey(key(service.port).get())),
                /*isOnline=*/true);
            (void)list->addObject(desc.get());  // only allocation fails; the list then lacks it
        }
    }
    ZLog(kLogTag, nullptr, kZLogDebug, "imported services: %N", static_cast<const ZObject*>(list.get()));
    services = list;
}

}  // namespace TLAgentPrefs

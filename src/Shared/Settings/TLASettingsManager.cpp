#include "Shared/Settings/TLASettingsManager.h"

#include <cstddef>
#include <cstdint>

#include "Shared/App/MTLAgentDefaults.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileReplace.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyListINI.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLASettingsManager);

namespace {

constexpr const char* kLogTag = "TLASettingsManager";

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

// Settings keys that have another name in the file.
constexpr std::pair<const char*, const char*> kKeyMap[] = {
    {kTLAgentACL, "trusted_users"},
    {kTLAgentPermissionLocationReporting, "enable_location_tracking"},
    {kTLAgentPermissionSystemReporting, "enable_system_reports"},
    {kTLAgentPermissionSystemActions, "enable_system_actions"},
    {kTLAgentPermissionRemoteConsole, "enable_remote_console"},
    {kTLAgentPermissionScreenshot, "enable_screenshots"},
    {kTLAgentPermissionAutoUpdate, "enable_auto_update"},
    {kTLAgentShouldStart, "should_connect_after_start"},
    {kTLAgentAccessCodeMode, "access_code_type"},
    {kTLAgentAccessCodeExpirationTimeout, "access_code_expiration_time"},
    {kTLAgentAccessCode, "access_code_value"},
    {kTLAgentSettingTLP2, "enable_tlp"},
    {kTLAgentSettingTLPFT, "enable_tlpft"},
    {kTLAgentSettingPublishBonjour, "tlp_publish_bonjour"},
    {kTLAgentSettingEnableVNC, "enable_vnc"},
    {kTLAgentSettingVNCPort, "vnc_port"},
    {kTLAgentSettingEnableRDP, "enable_rdp"},
    {kTLAgentSettingRDPPort, "rdp_port"},
    {kTLAgentSettingGSURL1New, "gs_url"},
    {kTLAgentSettingAppcastURL, "appcast_url"},
    {kTLAgentSettingAppcastCheckInterval, "appcast_check_interval"},
};

// File keys the file never holds.
constexpr const char* kDroppedKeys[] = {"enable_remote_console", kTLAgentAccessCodeLastUpdateTS};

constexpr const char kHeader[] = "\n Telvane Agent settings\n";

constexpr const char kAccessCodeHelp[] =
    "Access Code\n"
    " Possible type values are:\n"
    "    auto:     <access_code_expiration_time> key must be present and have one of the possible values "
    "[1 hour, 6 hours, 1 day, 1 week, never]\n"
    "              example:\n"
    "\n"
    "              access_code_type=auto\n"
    "              access_code_expiration_time=6 hours\n"
    "\n"
    "    custom:   <access_code_value> key must be present and have at least four-symbol value\n"
    "              example:\n"
    "\n"
    "              access_code_type=custom\n"
    "              access_code_value=57.harbor_mix.90\n"
    "\n"
    "    disabled: user has to log in using system login, no additional keys are required.";

constexpr const char kNetworkHelp[] =
    "Network Settings\n"
    " Possible mode values are:\n"
    "    none:   no proxy (Windows only)\n"
    "    system: use system proxy settings (macOS only)\n"
    "    custom: SOCKS5 proxy\n"
    "            <proxy_host> and <proxy_port> keys must be present\n"
    "            <proxy_username> and <proxy_password> keys are optional\n"
    "            example:\n"
    "\n"
    "            proxy_mode=custom\n"
    "            proxy_host=127.0.0.1\n"
    "            proxy_port=45678\n"
    "            proxy_username=user\n"
    "            proxy_password=mossgate";

constexpr const char kSecurityHelp[] =
    "Security Settings\n"
    " Possible type values are:\n"
    "    none: no auth is required to change settings\n"
    "    admin: administrator account credentials are required to make changes\n"
    "    password: agent will ask to enter custom password; <settings_password_hash> key is mandatory";

// The file keys in writing order, each with its help comment (or none).
constexpr std::pair<const char*, const char*> kKeyOrder[] = {
    {"should_connect_after_start", nullptr},
    {"trusted_users", "Comma-separated trusted user list"},
    {"enable_system_reports", "Atrium permissions"},
    {"enable_system_actions", nullptr},
    {"enable_remote_console", nullptr},
    {"enable_screenshots", nullptr},
    {"enable_location_tracking", nullptr},
    {"access_code_type", kAccessCodeHelp},
    {"access_code_expiration_time", nullptr},
    {"access_code_value", nullptr},
    {"enable_tlp", "Enable Tarn remote control"},
    {"enable_tlpft", "Enable Tarn file transfer"},
    {"tlp_publish_bonjour", nullptr},
    {"enable_vnc", "If VNC is enabled then <vnc_port> key must be present."},
    {"vnc_port", nullptr},
    {"enable_screen_sharing", nullptr},
    {"enable_rdp", "If RDP is enabled then <rdp_port> key must be present."},
    {"rdp_port", nullptr},
    {"proxy_mode", kNetworkHelp},
    {"proxy_host", nullptr},
    {"proxy_port", nullptr},
    {"proxy_username", nullptr},
    {"proxy_password", nullptr},
    {"hide_tray_icon_if_not_controlled", "Agent Settings"},
    {"check_for_updates_automatically", nullptr},
    {"enable_auto_update", nullptr},
    {"enable_connection_informer", nullptr},
    {"check_on_startup_if_CAD_enabled", nullptr},
    {"settings_password_type", kSecurityHelp},
    {"settings_password_hash", nullptr},
    {"allow_trusted_without_auth", "Allow trusted users to use Tarn connections without authenticating"},
    {"allow_ask_for_tarn_or_ft",
     "If enabled, non-trusted users are allowed to ask for permission to connect with Tarn or do file transfer"},
    {"lock_screen_on_console_session_disconnect",
     "If enabled, the computer is automatically locked when user disconnects from console session"},
    {"allow_admin_connect_any_tarn_session",
     "If enabled, user connected with system administrator credentials using Tarn can connect to any non-admin "
     "system user session"},
    {"allow_tarn_session_creation",
     "[macOS ONLY] If enabled, user connected with system credentials using Tarn will be given an opportunity to "
     "create new system session to work"},
    {"force_single_tarn_session",
     "If enabled, only one user can have Tarn session to given computer simultaneously"},
    {"disable_opencl", "Disables OpenCL"},
    {"disable_hw_h264", "Disables hardware H.264 encoding"},
    {"disable_dd", "Disables Desktop Duplication capture module"},
    {"disable_demoforge", "Disables DemoForge mirror driver module"},
    {"gs_url", "Telvane Gateway"},
    {"appcast_url", nullptr},
    {"appcast_check_interval", nullptr},
    {"listen_udp_ports", nullptr},
    {"listen_tcp_ports", nullptr},
    {"additional_candidates", nullptr},
};

// The access-code words.
constexpr std::pair<int32_t, const char*> kModeWords[] = {{0, "auto"}, {1, "custom"}, {2, "disabled"}};
constexpr std::pair<int32_t, const char*> kExpirationWords[] = {
    {3600, "1 hour"}, {21600, "6 hours"}, {86400, "1 day"}, {604800, "1 week"}, {-1, "never"},
};

// The shortest custom access code.
constexpr uint64_t kMinimumCodeLength = 4;

template <size_t N>
const char* wordOf(const std::pair<int32_t, const char*> (&words)[N], const ZNumber* number) {
    if (!number)
        return nullptr;
    int64_t value = number->longLongValue();
    for (const auto& [code, word] : words) {
        if (value == code)
            return word;
    }
    return nullptr;
}

// The code of a word, compared in lower case; false when there is none.
template <size_t N>
bool codeOf(const std::pair<int32_t, const char*> (&words)[N], MObject* value, int32_t* code) {
    const ZString* text = ZConformsTo<ZString>(value);
    ZRef<ZString> lower = text ? text->lowercaseString() : nullptr;
    if (!lower)
        return false;
    for (const auto& [number, word] : words) {
        if (lower->isEqual(key(word).get())) {
            *code = number;
            return true;
        }
    }
    return false;
}

bool isText(MObject* value, const char* literal) {
    const ZString* text = ZConformsTo<ZString>(value);
    return text && text->isEqual(key(literal).get());
}

// A port written as text: its value when it is a decimal number from 1 to
// 65535.
bool portOf(MObject* value, int32_t* port) {
    int64_t number = 0;
    if (!TLAgentPrefs::parseInteger(ZConformsTo<ZString>(value), &number) || number < 1 || number > 65535)
        return false;
    *port = static_cast<int32_t>(number);
    return true;
}

// Only allocation fails when setting into a new dictionary; a result short
// of a value then reads as the importer's own fallback for it.
void put(ZMutableDictionary* result, MObject* value, const char* name) {
    (void)result->setOrRemoveObjectForKey(value, key(name).get());
}

// Whether the bytes are strict UTF-8 text without NUL: no overlong form, no
// encoded surrogate, nothing above U+10FFFF. The string decoder is more
// lenient (it takes overlong forms, which could spell "=", ";" or a line
// break in bytes a reader of the file does not see as such).
bool isStrictText(const uint8_t* bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        uint8_t lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t count = 0;
        uint32_t minimum = 0;
        uint32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            count = 1, minimum = 0x80, value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            count = 2, minimum = 0x800, value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            count = 3, minimum = 0x10000, value = lead & 0x07;
        } else {
            return false;  // a continuation byte, or a lead of 5 or more bytes
        }
        // The whole sequence lies within the data.
        if (length - i - 1 < count)
            return false;
        for (size_t k = 1; k <= count; ++k) {
            uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += count + 1;
    }
    return true;
}

ZRef<ZObject> defaultOf(MTLAgentDefaults* defaults, const char* name) {
    ZDictionary* table = defaults ? defaults->defaults() : nullptr;
    return table ? table->objectForKey(key(name).get()) : nullptr;
}

}  // namespace

ZRef<TLASettingsManager> TLASettingsManager::create() { return ZRef<TLASettingsManager>(new TLASettingsManager); }

TLASettingsManager::TLASettingsManager() : m_settings(ZMutableDictionary::dictionary()) {
    ZRef<ZMutableDictionary> toFile = ZMutableDictionary::dictionary();
    ZRef<ZMutableDictionary> fromFile = ZMutableDictionary::dictionary();
    ZRef<ZMutableDictionary> comments = ZMutableDictionary::dictionary();
    ZRef<ZMutableArray> order = ZMutableArray::array();
    // Only allocation can fail below; a short table then writes or reads
    // fewer names, which the tests of a full file show.
    if (toFile && fromFile) {
        for (const auto& [settingsKey, fileKey] : kKeyMap) {
            (void)toFile->setObjectForKey(key(fileKey).get(), key(settingsKey).get());
            (void)fromFile->setObjectForKey(key(settingsKey).get(), key(fileKey).get());
        }
    }
    if (comments && order) {
        for (const auto& [fileKey, comment] : kKeyOrder) {
            (void)order->addObject(key(fileKey).get());
            if (comment)
                (void)comments->setObjectForKey(ZString::stringWithUTF8String(comment).get(), key(fileKey).get());
        }
    }
    m_toFile = toFile;
    m_fromFile = fromFile;
    m_comments = comments;
    m_keyOrder = order;
}

TLASettingsManager::~TLASettingsManager() = default;

void* TLASettingsManager::conformsTo(ZClassName name) {
    return ZConformsToChain<TLASettingsManager, ZObject>(this, name);
}

void TLASettingsManager::setSettings(const ZDictionary* settings) {
    if (!settings)
        return;
    if (ZRef<ZMutableDictionary> copy = ZMutableDictionary::dictionaryWithDictionary(settings))
        m_settings = copy;
}

ZRef<ZMutableDictionary> TLASettingsManager::fileDictionary() const {
    ZRef<ZMutableDictionary> file = ZMutableDictionary::dictionary();
    if (!file || !m_settings)
        return nullptr;
    bool hasAccessCode = false;
    ZDictionaryIterator entries(m_settings.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> settingsKey = entries.nextPair(value)) {
        ZString* name = ZConformsTo<ZString>(settingsKey.get());
        if (!name)
            continue;
        if (name->isEqual(key(kTLAgentAccessCodeMode).get()) ||
            name->isEqual(key(kTLAgentAccessCodeExpirationTimeout).get()) ||
            name->isEqual(key(kTLAgentAccessCode).get())) {
            hasAccessCode = true;
            continue;
        }
        ZRef<ZObject> written = value;
        if (name->isEqual(key(kTLAgentSettingListenTCPPorts).get()) ||
            name->isEqual(key(kTLAgentSettingListenUDPPorts).get())) {
            const ZArray* ports = ZConformsTo<ZArray>(value.get());
            written = ports ? TLAgentPrefs::portListText(ports) : nullptr;
        } else if (name->isEqual(key(kTLAgentSettingAdditionalCandidates).get())) {
            const ZArray* candidates = ZConformsTo<ZArray>(value.get());
            written = candidates ? TLAgentPrefs::textListText(candidates) : nullptr;
        }
        if (!written)
            continue;
        ZRef<ZObject> fileKey = m_toFile ? m_toFile->objectForKey(name) : nullptr;
        (void)file->setObjectForKey(written.get(), fileKey ? fileKey.get() : name);  // only allocation fails
    }

    if (hasAccessCode) {
        ZRef<ZNumber> mode = m_settings->numberForKey(key(kTLAgentAccessCodeMode).get());
        const char* modeWord = wordOf(kModeWords, mode.get());
        bool isComplete = false;
        if (modeWord) {
            switch (mode->intValue()) {
            case 1: {
                ZRef<ZString> code = m_settings->stringForKey(key(kTLAgentAccessCode).get());
                isComplete = code && code->length() > 0;
                if (isComplete)
                    put(file.get(), code.get(), "access_code_value");
                break;
            }
            case 0: {
                ZRef<ZNumber> expiration = m_settings->numberForKey(key(kTLAgentAccessCodeExpirationTimeout).get());
                const char* word = wordOf(kExpirationWords, expiration.get());
                isComplete = word != nullptr;
                if (isComplete)
                    put(file.get(), key(word).get(), "access_code_expiration_time");
                break;
            }
            default:
                isComplete = true;
                break;
            }
        }
        if (isComplete)
            put(file.get(), key(modeWord).get(), "access_code_type");
    }
    for (const char* dropped : kDroppedKeys)
        file->removeObjectForKey(key(dropped).get());
    return file;
}

ZRef<ZData> TLASettingsManager::exportData() const {
    ZRef<ZMutableDictionary> file = fileDictionary();
    if (!file)
        return nullptr;
    return ZPropertyListINI::dataWithPropertyList(file.get(), m_keyOrder.get(), key(kHeader).get(),
                                                  m_comments.get(), /*crlf=*/true);
}

ZResult TLASettingsManager::exportToFile(const ZString* path) {
    const char* target = path ? path->UTF8String() : nullptr;
    if (!target || !*target)
        return kZErrInvalidArguments;
    ZRef<ZData> data = exportData();
    if (!data)
        return kZErrFail;
    // The file holds the access code and the proxy password.
    return ZFileReplaceContents(target, data->bytes(), data->length(), 0600);
}

ZRef<ZMutableDictionary> TLASettingsManager::fail(const char* text, int64_t line) {
    m_lastError = ZLocalizedString(text, "[Settings] Import error");
    m_lastErrorLine = line;
    return nullptr;
}

ZRef<ZMutableDictionary> TLASettingsManager::importFromFile(const ZString* path, MTLAgentDefaults* defaults) {
    m_lastError = nullptr;
    m_lastErrorLine = -1;
    ZRef<ZData> data = path ? ZData::dataWithContentsOfFile(path) : nullptr;
    if (!data) {
        ZLog(kLogTag, this, kZLogInfo, "cannot read the settings file.");
        return fail(kParseError);
    }
    return importFromData(data.get(), defaults);
}

ZRef<ZMutableDictionary> TLASettingsManager::importFromData(const ZData* data, MTLAgentDefaults* defaults) {
    m_lastError = nullptr;
    m_lastErrorLine = -1;
    if (!data)
        return fail(kParseError);
    ZRef<ZMutableDictionary> parsed;
    if (data->length() == 0) {
        // An empty file sets nothing; the defaults fill it in.
        parsed = ZMutableDictionary::dictionary();
    } else {
        // A NUL byte is valid UTF-8 but no text a person wrote: such a file
        // is refused whole rather than read into a value, as is one that is
        // not strictly UTF-8.
        if (!isStrictText(static_cast<const uint8_t*>(data->bytes()), data->length())) {
            ZLog(kLogTag, this, kZLogInfo, "the settings file is not UTF-8 text.");
            return fail(kParseError);
        }
        ZPropertyListINIError error;
        parsed = ZPropertyListINI::propertyListWithData(data, &error);
        if (!parsed)
            return fail(kParseError, error.line);
    }

    // Renamed to settings keys; texts lose white space at both ends, except
    // the access code, which is taken as written.
    ZRef<ZMutableDictionary> renamed = ZMutableDictionary::dictionary();
    if (!renamed)
        return fail(kParseError);
    for (const char* dropped : kDroppedKeys)
        parsed->removeObjectForKey(key(dropped).get());
    ZDictionaryIterator entries(parsed.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> fileKey = entries.nextPair(value)) {
        ZRef<ZObject> settingsKey = m_fromFile ? m_fromFile->objectForKey(fileKey.get()) : nullptr;
        if (!settingsKey)
            settingsKey = fileKey;
        const ZString* text = ZConformsTo<ZString>(value.get());
        if (text && !ZObjectsEqual(settingsKey.get(), key(kTLAgentAccessCode).get()))
            value = text->stringByTrimmingWhitespace();
        if (renamed->setObjectForKey(value.get(), settingsKey.get()).failed())
            return fail(kParseError);
    }
    return validate(renamed.get(), defaults);
}

ZRef<ZMutableDictionary> TLASettingsManager::validate(ZDictionary* parsed, MTLAgentDefaults* defaults) {
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    if (!result)
        return fail(kParseError);

    bool hasAccessCode = false;
    bool hasServices = false;
    bool hasProxy = false;
    bool hasPassword = false;
    bool hasGateway = false;
    bool hasCloud = false;
    bool hasDirect = false;
    bool isCloudOn = false;
    bool isDirectOn = false;

    auto isKey = [](const ZString* name, std::initializer_list<const char*> names) {
        for (const char* candidate : names) {
            if (name->isEqual(key(candidate).get()))
                return true;
        }
        return false;
    };

    ZDictionaryIterator entries(parsed, /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> entryKey = entries.nextPair(value)) {
        const ZString* name = ZConformsTo<ZString>(entryKey.get());
        if (!name)
            continue;
        const ZString* text = ZConformsTo<ZString>(value.get());

        if (isKey(name, {kTLAgentACL})) {
            if (text)
                put(result.get(), TLAgentPrefs::splitList(text).get(), kTLAgentACL);
        } else if (isKey(name, {kTLAgentAccessCodeMode, kTLAgentAccessCodeExpirationTimeout, kTLAgentAccessCode})) {
            hasAccessCode = true;
        } else if (isKey(name, {kTLAgentSettingEnableVNC, kTLAgentSettingVNCPort, kTLAgentSettingEnableRDP,
                                kTLAgentSettingRDPPort})) {
            hasServices = true;
        } else if (isKey(name, {kTLAgentSettingProxyMode, kTLAgentSettingProxyHost, kTLAgentSettingProxyPort,
                                kTLAgentSettingProxyUsername, kTLAgentSettingProxyPassword})) {
            hasProxy = true;
        } else if (isKey(name, {kTLAgentSettingPasswordType, kTLAgentSettingPasswordHash})) {
            hasPassword = true;
        } else if (isKey(name, {kTLAgentSettingDirectPort})) {
            if (text) {
                // Not a number (or past 64 bits): 0.
                int64_t port = 0;
                if (!TLAgentPrefs::parseInteger(text, &port))
                    port = 0;
                put(result.get(), ZNumber::numberWithLongLong(port).get(), kTLAgentSettingDirectPort);
            }
        } else if (isKey(name, {kTLAgentSettingAppcastCheckInterval})) {
            if (text) {
                // The interval is kept as a 32-bit number: anything else is 0.
                int32_t seconds = 0;
                if (text->parseInt(&seconds, 10).failed())
                    seconds = 0;
                put(result.get(), ZNumber::numberWithInt(seconds).get(), kTLAgentSettingAppcastCheckInterval);
            }
        } else if (isKey(name, {kTLAgentSettingGSURL1New})) {
            if (!text || !ZURL::URLWithString(text))
                return fail("Bad gateway url value");
            put(result.get(), value.get(), kTLAgentSettingGSURL1New);
            hasGateway = true;
        } else if (isKey(name, {kTLAgentSettingListenUDPPorts})) {
            ZRef<ZMutableArray> ports = TLAgentPrefs::parsePortList(text);
            if (!ports)
                return fail("Bad UDP port list");
            put(result.get(), ports.get(), kTLAgentSettingListenUDPPorts);
        } else if (isKey(name, {kTLAgentSettingListenTCPPorts})) {
            ZRef<ZMutableArray> ports = TLAgentPrefs::parsePortList(text);
            if (!ports)
                return fail("Bad TCP port list");
            put(result.get(), ports.get(), kTLAgentSettingListenTCPPorts);
        } else if (isKey(name, {kTLAgentSettingAdditionalCandidates})) {
            ZRef<ZMutableArray> candidates = TLAgentPrefs::parseURLList(text);
            if (!candidates)
                return fail("Bad candidates list");
            put(result.get(), candidates.get(), kTLAgentSettingAdditionalCandidates);
        } else if (isKey(name, {kTLAgentSettingEnableCloudConnections, kTLAgentSettingEnableDirectConnections})) {
            const ZNumber* number = ZConformsTo<ZNumber>(value.get());
            if (number) {
                (void)result->setObjectForKey(value.get(), entryKey.get());  // only allocation fails
                bool isCloud = isKey(name, {kTLAgentSettingEnableCloudConnections});
                (isCloud ? hasCloud : hasDirect) = true;
                (isCloud ? isCloudOn : isDirectOn) = number->boolValue();
            }
        } else {
            // A boolean is written exactly "true" or "false"; blanks around
            // "=" make it a text, which is kept as a text.
            if (text && (text->isEqual(key("true").get()) || text->isEqual(key("false").get())))
                ZLog(kLogTag, this, kZLogWarn, "%N is imported as a text, not a boolean: it has blanks around \"=\".",
                     static_cast<const ZObject*>(name));
            (void)result->setObjectForKey(value.get(), entryKey.get());  // only allocation fails
        }
    }

    // The gateway; none is registered, so the result usually has none.
    if (!hasGateway)
        put(result.get(), defaultOf(defaults, kTLAgentSettingGSURL1New).get(), kTLAgentSettingGSURL1New);
    // Some way to reach the computer must stay on.
    bool isNeitherOn = !isCloudOn && !isDirectOn;
    if (!hasCloud || isNeitherOn)
        put(result.get(), defaultOf(defaults, kTLAgentSettingEnableCloudConnections).get(),
            kTLAgentSettingEnableCloudConnections);
    if (!hasDirect || isNeitherOn)
        put(result.get(), defaultOf(defaults, kTLAgentSettingEnableDirectConnections).get(),
            kTLAgentSettingEnableDirectConnections);

    if (hasAccessCode) {
        ZRef<ZObject> modeValue = parsed->objectForKey(key(kTLAgentAccessCodeMode).get());
        int32_t mode = 0;
        if (!codeOf(kModeWords, modeValue.get(), &mode))
            return fail("Bad access code mode value");
        if (mode == 1) {
            ZRef<ZString> code = parsed->stringForKey(key(kTLAgentAccessCode).get());
            if (!code || code->length() < kMinimumCodeLength)
                return fail("Bad or missing access code value");
            put(result.get(), code.get(), kTLAgentAccessCode);
        } else if (mode == 0) {
            ZRef<ZObject> expirationValue = parsed->objectForKey(key(kTLAgentAccessCodeExpirationTimeout).get());
            int32_t expiration = 0;
            if (!codeOf(kExpirationWords, expirationValue.get(), &expiration))
                return fail("Bad access code timeout value");
            put(result.get(), ZNumber::numberWithInt(expiration).get(), kTLAgentAccessCodeExpirationTimeout);
        }
        put(result.get(), ZNumber::numberWithInt(mode).get(), kTLAgentAccessCodeMode);
    }

    if (hasProxy) {
        ZRef<ZObject> mode = parsed->objectForKey(key(kTLAgentSettingProxyMode).get());
        if (isText(mode.get(), kTLAgentProxyModeCustom)) {
            ZRef<ZString> host = parsed->stringForKey(key(kTLAgentSettingProxyHost).get());
            if (!host || host->length() == 0)
                return fail("Missing proxy host value");
            int32_t port = 0;
            if (!portOf(parsed->objectForKey(key(kTLAgentSettingProxyPort).get()).get(), &port))
                return fail("Bad or missing proxy port value");
            ZRef<ZString> username = parsed->stringForKey(key(kTLAgentSettingProxyUsername).get());
            ZRef<ZString> password = parsed->stringForKey(key(kTLAgentSettingProxyPassword).get());
            put(result.get(), host.get(), kTLAgentSettingProxyHost);
            put(result.get(), ZNumber::numberWithInt(port).get(), kTLAgentSettingProxyPort);
            put(result.get(), username ? username.get() : ZString::string().get(), kTLAgentSettingProxyUsername);
            put(result.get(), password ? password.get() : ZString::string().get(), kTLAgentSettingProxyPassword);
            put(result.get(), mode.get(), kTLAgentSettingProxyMode);
        } else if (isText(mode.get(), "none")) {
            put(result.get(), mode.get(), kTLAgentSettingProxyMode);
        } else if (isText(mode.get(), "system")) {
            return fail("Please specify custom proxy");
        } else {
            return fail("Bad proxy mode value");
        }
    }

    if (hasServices) {
        struct Service {
            const char* enabled;
            const char* port;
            const char* error;
        };
        for (const Service& service :
             {Service{kTLAgentSettingEnableVNC, kTLAgentSettingVNCPort, "Bad or missing VNC port value"},
              Service{kTLAgentSettingEnableRDP, kTLAgentSettingRDPPort, "Bad or missing RDP port value"}}) {
            if (!parsed->boolForKey(key(service.enabled).get()))
                continue;
            int32_t port = 0;
            if (!portOf(parsed->objectForKey(key(service.port).get()).get(), &port))
                return fail(service.error);
            put(result.get(), ZNumber::trueNumber().get(), service.enabled);
            put(result.get(), ZNumber::numberWithInt(port).get(), service.port);
        }
    }

    if (hasPassword) {
        ZRef<ZString> type = parsed->stringForKey(key(kTLAgentSettingPasswordType).get());
        ZRef<ZString> hash = parsed->stringForKey(key(kTLAgentSettingPasswordHash).get());
        if (isText(type.get(), "password")) {
            if (!hash || hash->length() == 0)
                return fail("Missing settings password hash value");
        } else if (!isText(type.get(), "admin") && !isText(type.get(), "none")) {
            return fail("Please specify 'none', 'admin' or 'password' as settings password type");
        }
        put(result.get(), type.get(), kTLAgentSettingPasswordType);
        put(result.get(), hash.get(), kTLAgentSettingPasswordHash);
    } else {
        put(result.get(), defaultOf(defaults, kTLAgentSettingPasswordType).get(), kTLAgentSettingPasswordType);
    }
    return result;
}

#include "Shared/App/TLAgentDefaultsAgent.h"

#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLAgentDefaultsAgent);

namespace {

enum class Kind { kText, kInteger, kBool };

struct Default {
    const char* key;
    Kind kind;
    const char* text;  // kText
    int64_t value;     // kInteger, or kBool as 0/1
};

// In the order the table is filled.
constexpr Default kDefaults[] = {
    {kTLAgentSettingAppcastURL, Kind::kText, TLAgentDefaultsAgent::kAppcastURL, 0},
    {kTLAgentSettingAppcastURLDevel, Kind::kText, TLAgentDefaultsAgent::kAppcastURLDevel, 0},
    {kTLAgentSettingProxyMode, Kind::kText, "none", 0},
    {kTLAgentSettingAllowAdminConnectAnySession, Kind::kBool, nullptr, 1},
    {kTLAgentLocationReporting, Kind::kBool, nullptr, 0},
    {kTLAgentSystemReporting, Kind::kBool, nullptr, 1},
    {kTLAgentSettingSystemActions, Kind::kBool, nullptr, 1},
    {kTLAgentSettingRemoteConsole, Kind::kBool, nullptr, 0},
    {kTLAgentSettingScreenshot, Kind::kBool, nullptr, 0},
    {kTLAgentSettingAutoUpdate, Kind::kBool, nullptr, 1},
    {kTLAgentSettingTLP2, Kind::kBool, nullptr, 1},
    {kTLAgentSettingTLPFT, Kind::kBool, nullptr, 1},
    {kTLAgentSettingPublishBonjour, Kind::kBool, nullptr, 1},
    {kTLAgentSettingAllowTrustedWithoutAuth, Kind::kBool, nullptr, 0},
    {kTLAgentSettingDisableDD, Kind::kBool, nullptr, 0},
    {kTLAgentSettingDisableDemoforge, Kind::kBool, nullptr, 0},
    {kTLAgentSettingDisableOpenCL, Kind::kBool, nullptr, 0},
    {kTLAgentSettingDisableHWH264, Kind::kBool, nullptr, 0},
    {kTLAgentSettingEnableScreenSharing, Kind::kBool, nullptr, 1},
    {kTLAgentSettingEnableConnectionInformer, Kind::kBool, nullptr, 1},
    {kTLAgentSettingCheckForUpdates, Kind::kBool, nullptr, 1},
    {kTLAgentSettingCheckCADOnStartup, Kind::kBool, nullptr, 1},
    {kTLAgentSettingHideTrayIcon, Kind::kBool, nullptr, 0},
    {kTLAgentSettingPasswordType, Kind::kText, "admin", 0},
    {kTLAgentSettingForceSingleSession, Kind::kBool, nullptr, 0},
    {kTLAgentSettingSessionReconnectTimeout, Kind::kInteger, nullptr, 60},
    {kTLAgentSettingLockOnConsoleDisconnect, Kind::kBool, nullptr, 0},
    {kTLAgentSettingAllowAskForConsent, Kind::kBool, nullptr, 1},
    {kTLAgentSettingEnableCloudConnections, Kind::kBool, nullptr, 1},
    {kTLAgentSettingEnableDirectConnections, Kind::kBool, nullptr, 0},
    {kTLAgentSettingAllowDirectRC, Kind::kBool, nullptr, 1},
    {kTLAgentSettingAllowDirectTCP, Kind::kBool, nullptr, 1},
    {kTLAgentSettingDirectPort, Kind::kInteger, nullptr, 5850},
    {kTLAgentSettingAllowDirectFT, Kind::kBool, nullptr, 1},
    {kTLAgentSettingAllowDirectUDP, Kind::kBool, nullptr, 1},
    {kTLAgentSettingDirectPublishBonjour, Kind::kBool, nullptr, 1},
};

constexpr const char* kPermissionNames[] = {
    "rc", "ft", "location_reporting", "system_reporting", "system_actions", "screenshot", "auto_update", "chat",
};

}  // namespace

ZRef<TLAgentDefaultsAgent> TLAgentDefaultsAgent::create() { return ZRef<TLAgentDefaultsAgent>(new TLAgentDefaultsAgent); }

TLAgentDefaultsAgent* TLAgentDefaultsAgent::sharedDefaults() {
    // Never released: readers on any thread may hold it until the end.
    static TLAgentDefaultsAgent* const shared = create().leakRef();
    return shared;
}

TLAgentDefaultsAgent::TLAgentDefaultsAgent() : m_defaults(ZMutableDictionary::dictionary()) {
    for (const Default& entry : kDefaults) {
        ZRef<ZObject> value;
        switch (entry.kind) {
        case Kind::kText:
            value = ZString::stringWithUTF8String(entry.text);
            break;
        case Kind::kInteger:
            value = ZNumber::numberWithLongLong(entry.value);
            break;
        case Kind::kBool:
            value = entry.value ? ZNumber::trueNumber() : ZNumber::falseNumber();
            break;
        }
        // Only allocation can fail here; a missing default then reads as
        // absent, as the readers expect of any key without one.
        (void)m_defaults->setObjectForKey(value.get(), ZString::constant(entry.key).get());
    }
}

TLAgentDefaultsAgent::~TLAgentDefaultsAgent() = default;

void* TLAgentDefaultsAgent::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentDefaultsAgent, ZObject, MTLAgentDefaults>(this, name);
}

ZRef<ZMutableArray> TLAgentDefaultsAgent::permissionNames() {
    ZRef<ZMutableArray> names = ZMutableArray::array();
    for (const char* name : kPermissionNames)
        (void)names->addObject(ZString::constant(name).get());  // only allocation fails; a short list shows it
    return names;
}

bool TLAgentDefaultsAgent::defaultBoolForKey(const ZString* key) {
    // The dictionary's bool reading answers false for a missing key or a
    // value that is no number.
    return key && m_defaults->boolForKey(key);
}

ZDictionary* TLAgentDefaultsAgent::defaults() { return m_defaults.get(); }

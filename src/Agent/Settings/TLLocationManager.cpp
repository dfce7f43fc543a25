#include "Agent/Settings/TLLocationManager.h"

#include <cmath>

#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZLocation.h"
#include "ArborFoundation/System/ZLocationManager.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLLocationManager);
Z_REGISTER_CLASS(TLLocationManager, &TLLocationManager::create);

namespace {

constexpr const char* kTextComment = "[wx] Agent - location status";

ZRef<ZString> localized(const char* key) { return ZLocalizedString(key, kTextComment); }

// A position the service can use: latitude and longitude within their ranges
// and a finite altitude. Comparisons with NaN are false, so NaN fails too.
bool isPlausible(const ZLocation& location) {
    const ZLocation::Values& v = location.values();
    return v.latitude >= -90 && v.latitude <= 90 && v.longitude >= -180 && v.longitude <= 180 &&
           std::isfinite(v.altitude);
}

}  // namespace

ZRef<ZObject> TLLocationManager::create() {
    ZRef<ZLocationManager> provider = ZLocationManager::create();
    return ZRef<ZObject>(createWithProvider(provider.get()).get());
}

ZRef<TLLocationManager> TLLocationManager::sharedManager() { return ZSharedInstance<TLLocationManager>(); }

ZRef<TLLocationManager> TLLocationManager::createWithProvider(ZLocationManager* provider) {
    ZRef<TLLocationManager> manager(new TLLocationManager(provider));
    if (provider) {
        provider->locationCallbacks.add(
            ZSelector::createWithMethod(manager.get(), &TLLocationManager::locationsReceived));
        provider->failureCallbacks.add(ZSelector::createWithMethod(manager.get(), &TLLocationManager::failureReceived));
    }
    return manager;
}

TLLocationManager::TLLocationManager(ZLocationManager* provider) : m_provider(provider) {
    ZLog(kLogTag, this, kZLogDebug, "ctor.");
}

TLLocationManager::~TLLocationManager() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    if (m_provider) {
        m_provider->locationCallbacks.removeCallbacksForTarget(this);
        m_provider->failureCallbacks.removeCallbacksForTarget(this);
        m_provider->stop();
        m_provider = nullptr;
    }
    if (m_agent) {
        m_agent->stateListeners.removeCallbacksForTarget(this);
        m_agent = nullptr;
    }
    observers.removeAll();
}

void* TLLocationManager::conformsTo(ZClassName name) { return ZConformsToChain<TLLocationManager, ZObject>(this, name); }

bool TLLocationManager::reportingOf(MTLAgent* agent) {
    if (!agent)
        return false;
    ZRef<TLAgentSettings> settings = agent->agentSettings();
    if (!settings)
        return false;
    ZRef<ZString> permissionsKey = ZString::stringWithUTF8String(kTLAgentSettingPermissions);
    ZRef<ZObject> value = settings->settings()->objectForKey(permissionsKey.get());
    const ZDictionary* permissions = ZConformsTo<ZDictionary>(value.get());
    if (!permissions)
        return false;
    ZRef<ZString> key = ZString::stringWithUTF8String(kTLAgentPermissionLocationReporting);
    ZRef<ZNumber> entry = permissions->numberForKey(key.get());
    return entry && entry->boolValue();
}

void TLLocationManager::setAgent(MTLAgent* agent) {
    ZRef<MTLAgent> previous;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        previous = m_agent;
        m_agent = ZRef<MTLAgent>(agent);
    }
    if (previous && previous.get() != agent)
        previous->stateListeners.removeCallbacksForTarget(this);
    if (agent && previous.get() != agent)
        agent->stateListeners.add(ZSelector::createWithMethod(this, &TLLocationManager::agentStateChanged));
    const bool reporting = reportingOf(agent);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_reporting = reporting;
    }
    apply(reporting);
}

void TLLocationManager::agentStateChanged(MTLAgent* agent) {
    const bool reporting = reportingOf(agent);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (agent != m_agent.get() || reporting == m_reporting)
            return;
        m_reporting = reporting;
    }
    ZLog(kLogTag, this, kZLogDebug, "reporing locations [%d].", reporting ? 1 : 0);
    apply(reporting);
}

void TLLocationManager::apply(bool start) {
    if (start)
        (void)requestStart();  // a failure is sent to the service and shown in the status
    else
        stop();
}

void TLLocationManager::refresh() {
    bool reporting = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        reporting = m_reporting;
    }
    apply(reporting);
}

int32_t TLLocationManager::requestStart() {
    std::lock_guard<std::recursive_mutex> serial(m_providerLock);
    ZRef<ZLocationManager> provider;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        provider = m_provider;
        if (provider)
            m_lastResult = 0;
    }
    if (!provider) {
        send(kStatusStartFailedGranted, nullptr);
        updateStatus();
        return kZErrFail;
    }
    const int32_t result = provider->start().code();
    if (result < 0) {
        const int32_t authorization = provider->permissionState();
        const bool grantedOrPolicy =
            authorization == kZLocationPermissionPolicy || authorization == kZLocationPermissionGranted;
        send(grantedOrPolicy ? kStatusStartFailedGranted : kStatusStartFailedOther, nullptr);
        std::lock_guard<std::mutex> hold(m_lock);
        m_lastResult = result;
    }
    updateStatus();
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastResult;
}

void TLLocationManager::stop() {
    std::lock_guard<std::recursive_mutex> serial(m_providerLock);
    ZRef<ZLocationManager> provider;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        provider = m_provider;
    }
    if (provider)
        provider->stop();
    updateStatus();
}

bool TLLocationManager::isAvailable() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_provider && m_provider->isAvailable();
}

int32_t TLLocationManager::status() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_status;
}

ZRef<ZString> TLLocationManager::statusText() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statusText;
}

void TLLocationManager::send(int32_t status, ZArray* locations) {
    ZRef<MTLAgent> agent;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        agent = m_agent;
    }
    if (agent)
        agent->setLocations(status, locations);
}

void TLLocationManager::locationsReceived(ZLocationManager*, ZArray* locations) {
    bool forward = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        forward = m_agent && m_reporting;
    }
    if (forward && locations) {
        // Positions out of range (or NaN) would mislead the service: refused.
        ZRef<ZMutableArray> plausible = ZMutableArray::array();
        for (uint64_t i = 0; i < locations->count(); ++i) {
            ZLocation* location = ZConformsTo<ZLocation>(locations->objectAtIndexUnretained(i));
            if (location && isPlausible(*location)) {
                if (plausible->addObject(location).failed())
                    ZLog(kLogTag, this, kZLogDebug, "location not kept.");
            } else {
                ZLog(kLogTag, this, kZLogDebug, "location refused: coordinates missing, not a number or out of range.");
            }
        }
        if (plausible->count() > 0)
            send(0, plausible.get());
    }
    updateStatus();
}

void TLLocationManager::failureReceived(ZLocationManager*, int32_t code) {
    ZLog(kLogTag, this, kZLogDebug, "location manager did fail with result [%d].", code);
    if (code == kZLocationReportFailed)
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lastResult = code;
    }
    send(code, nullptr);
    updateStatus();
}

void TLLocationManager::updateStatus() {
    ZRef<ZLocationManager> provider;
    Snapshot now;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        provider = m_provider;
        now.lastResult = m_lastResult;
        now.reporting = m_reporting;
    }
    if (provider) {
        now.hasProvider = true;
        now.providerAvailable = provider->isAvailable();
        now.authorization = provider->permissionState();
    }
    int32_t level = 0;
    if (now.hasProvider) {
        if (now.lastResult == kZLocationNoProvider)
            level = 0;
        else if (now.lastResult == kZLocationPermissionRefused || now.lastResult == kZErrFail)
            level = 1;
        else
            level = now.reporting ? 2 : 0;
    }
    const char* key = "";
    if (!now.hasProvider || !now.providerAvailable)
        key = "Location services are unavailable in your Windows version";
    else if (now.lastResult == kZLocationPermissionRefused)
        key = "You did not authorize the use of location services";
    else if (now.lastResult == kZErrFail && now.authorization == kZLocationPermissionPolicy)
        key = "Location services are disabled by administrator";
    else if (now.lastResult == kZErrFail && now.authorization == kZLocationPermissionRefusedByUser)
        key = "You did not authorize the use of location services";
    else if (now.lastResult == kZErrFail)
        key = "Location services are unavailable";
    else if (now.lastResult == kZLocationNoProvider)
        key = "No location providers are installed in your system";
    else if (now.reporting)
        key = "Location services are ready";
    ZRef<ZString> text = *key ? localized(key) : ZString::string();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_status = level;
        if (now == m_published)
            return;  // observers hear only of real changes
        m_published = now;
        m_statusText = text;
    }
    observers.fire(text);
}

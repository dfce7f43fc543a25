#include "Platform/Location/ZLocationManagerLinux.h"

#include <cmath>
#include <mutex>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Dates/ZTime.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZLocation.h"
#include "Platform/Location/MLocationProvider.h"

Z_DEFINE_CLASS_NAME(ZLocationManagerLinux);
Z_REGISTER_IMPLEMENTATION(ZLocationManagerLinux, ZLocationManager, &ZLocationManagerLinux::create, 1);

namespace {
constexpr const char* kLogTag = "LocationProvider";
}  // namespace

// Receives the provider's events for its owner. The owner clears itself
// before it lets the sink go; an event that comes later finds no owner.
class ZLocationManagerLinux::EventSink : public ZObject, public MLocationEvents {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    explicit EventSink(ZLocationManagerLinux* owner) : m_owner(owner) {}
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<EventSink, ZObject, MLocationEvents>(this, name);
    }
    void clearOwner() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_owner = nullptr;
    }
    void statusChanged(int32_t reportType, int32_t status) override {
        if (ZRef<ZLocationManagerLinux> owner = retainedOwner())
            owner->statusChanged(reportType, status);
    }
    void locationChanged(int32_t reportType, const ZLocationReport& report) override {
        if (ZRef<ZLocationManagerLinux> owner = retainedOwner())
            owner->locationChanged(reportType, report);
    }

private:
    // The owner, kept alive while its callbacks run.
    ZRef<ZLocationManagerLinux> retainedOwner() {
        std::lock_guard<std::mutex> guard(m_lock);
        return ZRef<ZLocationManagerLinux>(m_owner);
    }

    std::mutex m_lock;                        // guards m_owner
    ZLocationManagerLinux* m_owner = nullptr;  // not owned; cleared by the owner
};
const char ZLocationManagerLinux::EventSink::kClassName[] = "ZLocationManagerLinux::EventSink";

ZRef<ZObject> ZLocationManagerLinux::create() {
    // No location service on this system: creating the provider fails as a
    // missing class does.
    ZRef<ZLocationManagerLinux> manager = createWithProviderFactory(
        [](ZRef<MLocationProvider>&) { return kZLocationStatusClassNotRegistered; });
    return ZRef<ZObject>(manager.get());
}

ZRef<ZLocationManagerLinux> ZLocationManagerLinux::createWithProviderFactory(ProviderFactory factory) {
    ZRef<ZLocationManagerLinux> manager(new ZLocationManagerLinux(std::move(factory)));
    // A failure leaves the manager unavailable, which start reports.
    (void)manager->createProvider();
    return manager;
}

ZLocationManagerLinux::ZLocationManagerLinux(ProviderFactory factory) : m_factory(std::move(factory)) {
    ZLog(kLogTag, this, kZLogDebug, "ctor.");
}

ZLocationManagerLinux::~ZLocationManagerLinux() {
    ZLog(kLogTag, this, kZLogDebug, "dtor, begin.");
    if (m_provider) {
        ZLog(kLogTag, this, kZLogDebug, "dtor, releasing location provider.");
        if (m_permissionState.load() == kZLocationPermissionGranted)
            (void)m_provider->unregisterForReport();  // going away: nothing to tell anyone
        m_provider = nullptr;
    }
    if (m_sink) {
        ZLog(kLogTag, this, kZLogDebug, "dtor, releasing events handler.");
        m_sink->clearOwner();
        m_sink = nullptr;
    }
    ZLog(kLogTag, this, kZLogDebug, "dtor, end.");
    locationCallbacks.removeAll();
    failureCallbacks.removeAll();
}

void* ZLocationManagerLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLocationManagerLinux, ZLocationManager>(this, name);
}

bool ZLocationManagerLinux::isAvailable() { return m_isAvailable.load(); }

int32_t ZLocationManagerLinux::permissionState() { return m_permissionState.load(); }

ZResult ZLocationManagerLinux::createProvider() {
    if (m_provider)
        return kZOK;
    ZLog(kLogTag, this, kZLogDebug, "creating location provider.");
    ZRef<MLocationProvider> provider;
    const int32_t status = m_factory ? m_factory(provider) : kZLocationStatusClassNotRegistered;
    if (status != kZLocationStatusOK || !provider) {
        m_isAvailable.store(false);
        ZLog(kLogTag, this, kZLogDebug, "location provider creation failed with result [0x%x].", status);
        return kZErrFail;
    }
    m_provider = provider;
    return kZOK;
}

ZResult ZLocationManagerLinux::requestPermissions() {
    ZLog(kLogTag, this, kZLogDebug, "requesting permissions.");
    if (!m_provider) {
        m_permissionState.store(kZLocationPermissionNone);
        return kZErrFail;
    }
    const int32_t status = m_provider->requestPermissions();
    if (status == kZLocationStatusOK) {
        ZLog(kLogTag, this, kZLogWarn, "permissions received.");
        m_permissionState.store(kZLocationPermissionGranted);
        return kZOK;
    }
    if (status == kZLocationStatusCancelled) {
        ZLog(kLogTag, this, kZLogWarn, "user didn't accept permissions request, result [0x%x].", status);
        m_permissionState.store(kZLocationPermissionRefusedByUser);
        return kZLocationPermissionRefused;
    }
    if (status == kZLocationStatusAccessDenied) {
        ZLog(kLogTag, this, kZLogWarn, "location platform is disabled by administrator, result [0x%x].", status);
        m_permissionState.store(kZLocationPermissionPolicy);
        return kZErrFail;
    }
    ZLog(kLogTag, this, kZLogWarn, "permissions obtaining failed with result [0x%x].", status);
    m_permissionState.store(kZLocationPermissionNone);
    return kZErrFail;
}

ZResult ZLocationManagerLinux::start() {
    ZLog(kLogTag, this, kZLogDebug, "starting.");
    if (!m_isAvailable.load())
        return kZErrFail;
    if (!m_provider)
        Z_RETURN_IF_FAILED(createProvider());
    if (m_permissionState.load() != kZLocationPermissionGranted) {
        ZResult permission = requestPermissions();
        if (permission.code() != kZOK)
            return permission;
    }
    if (!m_sink)
        m_sink = ZRef<EventSink>(new EventSink(this));
    const int32_t status = m_provider->registerForReport(m_sink.get());
    ZResult result = kZOK;
    if (status == kZLocationStatusOK) {
        ZLog(kLogTag, this, kZLogDebug, "successfully registered for report.");
    } else if (status == kZLocationStatusAlreadyRegistered) {
        ZLog(kLogTag, this, kZLogDebug, "already registered for ILatLongReport.");
    } else if (status == kZLocationStatusNotSupported) {
        ZLog(kLogTag, this, kZLogDebug, "ILatLongReport is not supported.");
        result = kZErrFail;
    } else {
        ZLog(kLogTag, this, kZLogDebug, "register for report failed with result [0x%x].", status);
        result = kZErrFail;
    }
    if (result.failed()) {
        const int32_t unregistered = m_provider->unregisterForReport();
        if (unregistered != kZLocationStatusOK)
            ZLog(kLogTag, this, kZLogDebug, "failed to unregister for report with error [0x%x].", unregistered);
    }
    return result;
}

void ZLocationManagerLinux::stop() {
    ZLog(kLogTag, this, kZLogDebug, "stopping.");
    if (m_provider && m_permissionState.load() == kZLocationPermissionGranted) {
        ZLog(kLogTag, this, kZLogDebug, "stop - unregister for report.");
        const int32_t unregistered = m_provider->unregisterForReport();
        if (unregistered != kZLocationStatusOK)
            ZLog(kLogTag, this, kZLogDebug, "failed to unregister for report with error [0x%x].", unregistered);
    }
    if (m_sink) {
        ZLog(kLogTag, this, kZLogDebug, "stop - releasing events handler.");
        m_sink->clearOwner();
        m_sink = nullptr;
    }
    if (m_provider) {
        ZLog(kLogTag, this, kZLogDebug, "stop - releasing location provider.");
        m_provider = nullptr;
    }
    m_permissionState.store(kZLocationPermissionNone);
}

void ZLocationManagerLinux::statusChanged(int32_t reportType, int32_t status) {
    if (reportType != kZLocationReportLatLong)
        return;
    switch (status) {
        case kZLocationReportNotSupported:
            ZLog(kLogTag, this, kZLogDebug, "no location providers for ILatLongReport are installed.");
            failureCallbacks.fire(this, ZResult(kZLocationNoProvider));
            break;
        case kZLocationReportError:
            ZLog(kLogTag, this, kZLogDebug,
                 "error while creating report or location providers are unable to provide any data.");
            failureCallbacks.fire(this, ZResult(kZLocationReportFailed));
            break;
        case kZLocationReportAccessDenied: {
            ZLog(kLogTag, this, kZLogDebug, "no permissions to access ILatLongReport providers.");
            m_permissionState.store(kZLocationPermissionPolicy);
            ZResult permission = requestPermissions();
            if (permission.code() != kZOK)
                failureCallbacks.fire(this, permission);
            break;
        }
        case kZLocationReportInitializing:
            ZLog(kLogTag, this, kZLogDebug, "report is being initialized.");
            break;
        case kZLocationReportRunning:
            ZLog(kLogTag, this, kZLogDebug, "report is running: new location data is available.");
            break;
        default:
            break;
    }
}

void ZLocationManagerLinux::locationChanged(int32_t reportType, const ZLocationReport& report) {
    if (reportType != kZLocationReportLatLong)
        return;
    if (report.latLongStatus != kZLocationStatusOK) {
        ZLog(kLogTag, this, kZLogDebug, "failed to get location report with result [0x%x].", report.latLongStatus);
        return;
    }
    // The getters in the order they are read; any failure drops the report.
    const struct {
        const ZLocationReport::Field& field;
        const char* failure;
    } getters[] = {
        {report.latitude, "failed to get latitude with error [0x%x]."},
        {report.longitude, "failed to get longitude with error [0x%x]."},
        {report.altitude, "failed to get altitude with error [0x%x]."},
        {report.errorRadius, "failed to get error radius with error [0x%x]."},
        {report.altitudeError, "failed to get altitude error with error [0x%x]."},
    };
    for (const auto& getter : getters) {
        if (getter.field.status != kZLocationStatusOK) {
            ZLog(kLogTag, this, kZLogDebug, getter.failure, getter.field.status);
            return;
        }
    }
    if (std::isnan(report.latitude.value)) {
        ZLog(kLogTag, this, kZLogDebug, "sensor returned bad latitude value.");
        return;
    }
    if (std::isnan(report.longitude.value)) {
        ZLog(kLogTag, this, kZLogDebug, "sensor returned bad longitude value.");
        return;
    }
    // Unknown extras become 0.
    auto extra = [this](double value, const char* message) {
        if (!std::isnan(value))
            return value;
        ZLog(kLogTag, this, kZLogDebug, message);
        return 0.0;
    };
    ZLocation::Values values;
    values.latitude = report.latitude.value;
    values.longitude = report.longitude.value;
    values.altitude = extra(report.altitude.value, "sensor returned bad altitude value.");
    values.horizontalAccuracy = extra(report.errorRadius.value, "sensor returned bad error radius value.");
    values.verticalAccuracy = extra(report.altitudeError.value, "sensor returned bad altitude error value.");
    values.timestamp = ZCurrentTime();
    ZRef<ZLocation> location = ZLocation::locationWithValues(values);
    ZRef<ZArray> locations = ZArray::arrayWithObject(location.get());
    if (!locations)
        return;
    locationCallbacks.fire(this, locations);
}

// ZLocationManagerLinux: ZLocationManager over a location provider
// (MLocationProvider.h). The system offers no location service, so the
// registered instance finds no provider: it is unavailable and start answers
// kZErrFail, as a system without the location platform does. A provider
// factory given to createWithProviderFactory supplies one instead.
//
// Status and location events arrive on the provider's thread and call the
// callbacks there; the manager stays retained while they run.
#pragma once

#include <atomic>
#include <functional>

#include "ArborFoundation/System/ZLocationManager.h"

class MLocationProvider;
struct ZLocationReport;

class ZLocationManagerLinux : public ZLocationManager {
    Z_DECLARE_CLASS();

public:
    // Makes a provider: kZLocationStatusOK with out set, or the failure.
    using ProviderFactory = std::function<int32_t(ZRef<MLocationProvider>& out)>;

    // The registry's creator: the system's provider, which does not exist.
    static ZRef<ZObject> create();
    static ZRef<ZLocationManagerLinux> createWithProviderFactory(ProviderFactory factory);

    void* conformsTo(ZClassName name) override;

    bool isAvailable() override;
    int32_t permissionState() override;
    ZResult start() override;
    void stop() override;

protected:
    explicit ZLocationManagerLinux(ProviderFactory factory);
    ~ZLocationManagerLinux() override;

private:
    class EventSink;
    friend class EventSink;

    ZResult createProvider();
    ZResult requestPermissions();
    void statusChanged(int32_t reportType, int32_t status);
    void locationChanged(int32_t reportType, const ZLocationReport& report);

    ProviderFactory m_factory;
    ZRef<MLocationProvider> m_provider;
    ZRef<EventSink> m_sink;
    // Written by start, stop and the events' thread (access denied).
    std::atomic<int32_t> m_permissionState{0};
    std::atomic<bool> m_isAvailable{true};
};

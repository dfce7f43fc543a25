// A position source for the location tests: it answers the permission
// request and the registration as scripted, counts the calls and keeps the
// events sink so a test can send status changes and reports. A manager made
// by makeManager uses it (or fails to create it, when told to).
#pragma once

#include <atomic>
#include <mutex>

#include "Platform/Location/MLocationProvider.h"
#include "Platform/Location/ZLocationManagerLinux.h"

class TLTestLocationProvider : public ZObject, public MLocationProvider {
public:
    static constexpr char kClassName[] = "TLTestLocationProvider";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<TLTestLocationProvider, ZObject, MLocationProvider>(this, name);
    }
    int32_t requestPermissions() override { return permissionAnswer; }
    int32_t registerForReport(MLocationEvents* events) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sink = ZRef<MLocationEvents>(events);
        ++registrations;
        return registerAnswer;
    }
    int32_t unregisterForReport() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sink = nullptr;
        ++unregistrations;
        return kZLocationStatusOK;
    }
    // The registered sink, or none while not registered.
    ZRef<MLocationEvents> sink() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sink;
    }
    bool isRegistered() { return sink() != nullptr; }
    void reportLatitude(double latitude, double longitude = 2) {
        ZLocationReport report;
        report.latitude.value = latitude;
        report.longitude.value = longitude;
        if (ZRef<MLocationEvents> events = sink())
            events->locationChanged(kZLocationReportLatLong, report);
    }

    // A manager over this provider; with isMissing the provider cannot be
    // created, as on a system without the location platform.
    ZRef<ZLocationManagerLinux> makeManager(bool isMissing = false) {
        ZRef<TLTestLocationProvider> self(this);
        return ZLocationManagerLinux::createWithProviderFactory([self, isMissing](ZRef<MLocationProvider>& out) {
            if (isMissing)
                return kZLocationStatusClassNotRegistered;
            out = ZRef<MLocationProvider>(self.get());
            return kZLocationStatusOK;
        });
    }

    std::atomic<int32_t> permissionAnswer{kZLocationStatusOK};
    std::atomic<int32_t> registerAnswer{kZLocationStatusOK};
    std::atomic<int> registrations{0};
    std::atomic<int> unregistrations{0};

private:
    std::mutex m_lock;  // guards m_sink
    ZRef<MLocationEvents> m_sink;
};

#include "Platform/Location/ZLocationManagerLinux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZLocation.h"
#include "Platform/Location/MLocationProvider.h"
#include "Support/ZDebugCapture.h"

namespace {

// A provider that answers as scripted, logs the calls and keeps the sink so
// the test can send events.
class TestProvider : public ZObject, public MLocationProvider {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<TestProvider, ZObject, MLocationProvider>(this, name);
    }
    int32_t requestPermissions() override {
        calls += "permissions ";
        return permissionAnswer;
    }
    int32_t registerForReport(MLocationEvents* events) override {
        calls += "register ";
        sink = ZRef<MLocationEvents>(events);
        return registerAnswer;
    }
    int32_t unregisterForReport() override {
        calls += "unregister ";
        sink = nullptr;
        return kZLocationStatusOK;
    }
    int32_t permissionAnswer = kZLocationStatusOK;
    int32_t registerAnswer = kZLocationStatusOK;
    std::string calls;
    ZRef<MLocationEvents> sink;
};
const char TestProvider::kClassName[] = "ZLocationManagerLinuxTestProvider";

// What the callbacks saw.
class Listener : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void locations(ZLocationManager* manager, ZArray* list) {
        for (uint64_t i = 0; list && i < list->count(); ++i)
            seen.push_back(ZRef<ZLocation>(ZConformsTo<ZLocation>(list->objectAtIndexUnretained(i))));
        managerSeen = manager;
    }
    void failure(ZLocationManager* manager, ZResult code) {
        failures.push_back(code.code());
        managerSeen = manager;
    }
    std::vector<ZRef<ZLocation>> seen;
    std::vector<int32_t> failures;
    ZLocationManager* managerSeen = nullptr;
};
const char Listener::kClassName[] = "ZLocationManagerLinuxTestListener";

struct Fixture {
    Fixture() {
        provider = ZRef<TestProvider>(new TestProvider());
        manager = ZLocationManagerLinux::createWithProviderFactory([this](ZRef<MLocationProvider>& out) {
            ++providersMade;
            out = ZRef<MLocationProvider>(provider.get());
            return kZLocationStatusOK;
        });
        listener = ZRef<Listener>(new Listener());
        manager->locationCallbacks.add(ZSelector::createWithMethod(listener.get(), &Listener::locations));
        manager->failureCallbacks.add(ZSelector::createWithMethod(listener.get(), &Listener::failure));
    }
    ZRef<TestProvider> provider;
    ZRef<ZLocationManagerLinux> manager;
    ZRef<Listener> listener;
    int providersMade = 0;
};

TEST(ZLocationManagerLinuxTest, TheSystemHasNoLocationService) {
    ZDebugCapture capture;
    ZRef<ZLocationManager> manager = ZLocationManager::create();
    ASSERT_TRUE(manager);
    EXPECT_NE(ZConformsTo<ZLocationManagerLinux>(manager.get()), nullptr);
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(manager->start(), kZErrFail);
    EXPECT_EQ(manager->permissionState(), kZLocationPermissionNone);
    manager->stop();
    EXPECT_EQ(capture.count("location provider creation failed with result [0x80040154]."), 1u) << capture.text();
}

TEST(ZLocationManagerLinuxTest, StartAnswersByPermissionAndRegistration) {
    struct Case {
        int32_t permission;
        int32_t registration;
        int32_t result;
        int32_t state;
        const char* calls;
        const char* logged;
    };
    const Case cases[] = {
        {kZLocationStatusOK, kZLocationStatusOK, kZOK, 3, "permissions register ", "successfully registered for report."},
        {kZLocationStatusOK, kZLocationStatusAlreadyRegistered, kZOK, 3, "permissions register ",
         "already registered for ILatLongReport."},
        {kZLocationStatusOK, kZLocationStatusNotSupported, kZErrFail, 3, "permissions register unregister ",
         "ILatLongReport is not supported."},
        {kZLocationStatusOK, -5, kZErrFail, 3, "permissions register unregister ", "register for report failed"},
        {kZLocationStatusCancelled, 0, kZLocationPermissionRefused, 2, "permissions ",
         "user didn't accept permissions request, result [0x800704c7]."},
        {kZLocationStatusAccessDenied, 0, kZErrFail, 1, "permissions ",
         "location platform is disabled by administrator"},
        {-7, 0, kZErrFail, 0, "permissions ", "permissions obtaining failed with result"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.provider->permissionAnswer = c.permission;
        f.provider->registerAnswer = c.registration;
        ZDebugCapture capture;
        EXPECT_TRUE(f.manager->isAvailable());
        EXPECT_EQ(f.manager->start().code(), c.result) << c.logged;
        EXPECT_EQ(f.manager->permissionState(), c.state) << c.logged;
        EXPECT_EQ(f.provider->calls, c.calls) << c.logged;
        EXPECT_EQ(capture.count(c.logged), 1u) << capture.text();
    }
}

TEST(ZLocationManagerLinuxTest, StopForgetsTheProviderAndStartAsksAgain) {
    Fixture f;
    ASSERT_EQ(f.manager->start(), kZOK);
    ASSERT_EQ(f.manager->start(), kZOK);  // granted already: registers only
    EXPECT_EQ(f.provider->calls, "permissions register register ");
    f.manager->stop();
    EXPECT_EQ(f.provider->calls, "permissions register register unregister ");
    EXPECT_EQ(f.manager->permissionState(), kZLocationPermissionNone);
    ASSERT_EQ(f.manager->start(), kZOK);
    EXPECT_EQ(f.providersMade, 2);
    EXPECT_EQ(f.provider->calls, "permissions register register unregister permissions register ");
}

TEST(ZLocationManagerLinuxTest, StatusEventsReachTheFailureCallbacks) {
    Fixture f;
    ASSERT_EQ(f.manager->start(), kZOK);
    ZRef<MLocationEvents> sink = f.provider->sink;
    ASSERT_TRUE(sink);
    sink->statusChanged(kZLocationReportLatLong, kZLocationReportInitializing);
    sink->statusChanged(kZLocationReportLatLong, kZLocationReportRunning);
    sink->statusChanged(kZLocationReportLatLong, kZLocationReportNotSupported);
    sink->statusChanged(kZLocationReportLatLong, kZLocationReportError);
    sink->statusChanged(2, kZLocationReportError);  // another report type
    EXPECT_EQ(f.listener->failures, (std::vector<int32_t>{kZLocationNoProvider, kZLocationReportFailed}));
    EXPECT_EQ(f.listener->managerSeen, f.manager.get());

    // Access denied asks again; a refusal is passed on.
    f.provider->permissionAnswer = kZLocationStatusCancelled;
    sink->statusChanged(kZLocationReportLatLong, kZLocationReportAccessDenied);
    EXPECT_EQ(f.listener->failures.back(), kZLocationPermissionRefused);
    EXPECT_EQ(f.manager->permissionState(), kZLocationPermissionRefusedByUser);
    f.provider->permissionAnswer = kZLocationStatusOK;
    const size_t before = f.listener->failures.size();
    sink->statusChanged(kZLocationReportLatLong, kZLocationReportAccessDenied);
    EXPECT_EQ(f.listener->failures.size(), before);
    EXPECT_EQ(f.manager->permissionState(), kZLocationPermissionGranted);

    // Once stopped, the sink the provider still holds reaches nobody.
    f.manager->stop();
    sink->statusChanged(kZLocationReportLatLong, kZLocationReportError);
    EXPECT_EQ(f.listener->failures.size(), before);
}

TEST(ZLocationManagerLinuxTest, LocationReportsAreCheckedThenDelivered) {
    Fixture f;
    ASSERT_EQ(f.manager->start(), kZOK);
    ZRef<MLocationEvents> sink = f.provider->sink;
    ASSERT_TRUE(sink);
    auto report = [] {
        ZLocationReport r;
        r.latitude.value = 52.5;
        r.longitude.value = 13.4;
        r.altitude.value = 34;
        r.errorRadius.value = 10;
        r.altitudeError.value = 4;
        return r;
    };
    const double nan = std::nan("");
    struct Case {
        const char* what;
        void (*change)(ZLocationReport&, double nan);
        bool isDelivered;
        const char* logged;
    };
    const Case cases[] = {
        {"whole", [](ZLocationReport&, double) {}, true, nullptr},
        {"not lat-long", [](ZLocationReport& r, double) { r.latLongStatus = -1; }, false,
         "failed to get location report with result"},
        {"no altitude", [](ZLocationReport& r, double) { r.altitude.status = -1; }, false,
         "failed to get altitude with error"},
        {"no error radius", [](ZLocationReport& r, double) { r.errorRadius.status = -1; }, false,
         "failed to get error radius with error"},
        {"bad latitude", [](ZLocationReport& r, double n) { r.latitude.value = n; }, false,
         "sensor returned bad latitude value."},
        {"bad longitude", [](ZLocationReport& r, double n) { r.longitude.value = n; }, false,
         "sensor returned bad longitude value."},
        {"bad altitude", [](ZLocationReport& r, double n) { r.altitude.value = n; }, true,
         "sensor returned bad altitude value."},
    };
    for (const Case& c : cases) {
        ZLocationReport r = report();
        c.change(r, nan);
        f.listener->seen.clear();
        ZDebugCapture capture;
        sink->locationChanged(kZLocationReportLatLong, r);
        ASSERT_EQ(f.listener->seen.size(), c.isDelivered ? 1u : 0u) << c.what;
        if (c.logged) {
            EXPECT_EQ(capture.count(c.logged), 1u) << c.what << capture.text();
        }
        if (!c.isDelivered)
            continue;
        const ZLocation::Values& v = f.listener->seen[0]->values();
        EXPECT_EQ(v.latitude, 52.5);
        EXPECT_EQ(v.longitude, 13.4);
        EXPECT_EQ(v.altitude, std::isnan(r.altitude.value) ? 0.0 : 34.0) << c.what;
        EXPECT_EQ(v.horizontalAccuracy, 10.0);
        EXPECT_EQ(v.verticalAccuracy, 4.0);
        EXPECT_EQ(v.speed, 0.0);
        EXPECT_GT(v.timestamp, 1.6e9);
    }
    f.listener->seen.clear();
    sink->locationChanged(3, report());  // another report type
    EXPECT_TRUE(f.listener->seen.empty());
}

}  // namespace

// The location manager over a scripted position source and a recording
// agent: the level, text and status code of each start outcome, provider
// failures, reports forwarded only while the permission is on (and refused
// when implausible), and observers told only of real changes.
#include "Agent/Settings/TLLocationManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLTestLocationProvider.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZLocation.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

namespace {

enum class Reporting { kMissing, kOff, kOn };

void setReporting(TLRecordingAgent* agent, Reporting reporting) {
    ZRef<ZMutableDictionary> entries = ZMutableDictionary::dictionary();
    if (reporting != Reporting::kMissing)  // a fresh dictionary: storing cannot fail
        (void)entries->setBoolForKey(reporting == Reporting::kOn, ZTestString(kTLAgentPermissionLocationReporting).get());
    agent->m_settings->setPermissions(entries.get());
}

// Counts the observer calls and keeps the last text.
class TextObserver : public ZObject {
public:
    static constexpr char kClassName[] = "TLLocationManagerTestObserver";
    ZClassName className() const override { return kClassName; }
    void changed(ZString* text) {
        ++calls;
        last = text ? ZTestText(text) : std::string("(none)");
    }
    int calls = 0;
    std::string last;
};

struct Fixture {
    explicit Fixture(Reporting reporting, bool isProviderMissing = false) {
        setReporting(agent.get(), reporting);
        provider = ZRef<TLTestLocationProvider>(new TLTestLocationProvider);
        platform = provider->makeManager(isProviderMissing);
        manager = TLLocationManager::createWithProvider(platform.get());
        manager->observers.add(ZSelector::createWithMethod(observer.get(), &TextObserver::changed));
    }
    std::vector<int32_t> statusesSent() {
        std::vector<int32_t> statuses;
        for (const auto& report : agent->locationReports())
            statuses.push_back(report.status);
        return statuses;
    }
    std::string text() {
        ZRef<ZString> current = manager->statusText();
        return current ? ZTestText(current.get()) : std::string("(none)");
    }
    ZRef<TLRecordingAgent> agent{new TLRecordingAgent};
    ZRef<TextObserver> observer{new TextObserver};
    ZRef<TLTestLocationProvider> provider;
    ZRef<ZLocationManagerLinux> platform;
    ZRef<TLLocationManager> manager;
};

TEST(TLLocationManagerTest, AttachingAppliesThePermissionAndReportsTheOutcome) {
    struct Case {
        const char* what;
        Reporting reporting;
        bool isProviderMissing;
        int32_t permission;
        int32_t registration;
        bool isRunning;
        int32_t level;
        const char* text;
        std::vector<int32_t> sent;
    };
    const Case cases[] = {
        {"permission missing: stopped", Reporting::kMissing, false, kZLocationStatusOK, kZLocationStatusOK, false, 0,
         "", {}},
        {"permission off: stopped", Reporting::kOff, false, kZLocationStatusOK, kZLocationStatusOK, false, 0, "", {}},
        {"granted", Reporting::kOn, false, kZLocationStatusOK, kZLocationStatusOK, true, 2,
         "Location services are ready", {}},
        {"already registered counts as started", Reporting::kOn, false, kZLocationStatusOK,
         kZLocationStatusAlreadyRegistered, true, 2, "Location services are ready", {}},
        {"refused by the user", Reporting::kOn, false, kZLocationStatusCancelled, kZLocationStatusOK, false, 1,
         "You did not authorize the use of location services", {-10057}},
        {"disabled by policy", Reporting::kOn, false, kZLocationStatusAccessDenied, kZLocationStatusOK, false, 1,
         "Location services are disabled by administrator", {-10056}},
        {"permission request failed otherwise", Reporting::kOn, false, -7, kZLocationStatusOK, false, 1,
         "Location services are unavailable", {-10057}},
        {"reports not supported while granted", Reporting::kOn, false, kZLocationStatusOK,
         kZLocationStatusNotSupported, false, 1, "Location services are unavailable", {-10056}},
        {"no location platform", Reporting::kOn, true, kZLocationStatusOK, kZLocationStatusOK, false, 1,
         "Location services are unavailable in your Windows version", {-10057}},
    };
    for (const Case& c : cases) {
        Fixture f(c.reporting, c.isProviderMissing);
        f.provider->permissionAnswer = c.permission;
        f.provider->registerAnswer = c.registration;
        f.manager->setAgent(f.agent.get());
        EXPECT_EQ(f.provider->isRegistered(), c.isRunning) << c.what;
        EXPECT_EQ(f.manager->status(), c.level) << c.what;
        EXPECT_EQ(f.text(), c.text) << c.what;
        EXPECT_EQ(f.statusesSent(), c.sent) << c.what;
        EXPECT_EQ(f.manager->isAvailable(), !c.isProviderMissing) << c.what;
        for (const auto& report : f.agent->locationReports())
            EXPECT_FALSE(report.hasLocations) << c.what;
    }
}

TEST(TLLocationManagerTest, WithoutAnyProviderAStartFailsAndIsSent) {
    ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
    setReporting(agent.get(), Reporting::kOn);
    ZRef<TLLocationManager> manager = TLLocationManager::createWithProvider(nullptr);
    manager->setAgent(agent.get());
    EXPECT_EQ(manager->requestStart(), -1);
    EXPECT_EQ(manager->status(), 0);
    EXPECT_FALSE(manager->isAvailable());
    ASSERT_TRUE(manager->statusText());
    EXPECT_EQ(ZTestText(manager->statusText().get()), "Location services are unavailable in your Windows version");
    ASSERT_EQ(agent->locationReports().size(), 2u);  // attaching, then the request
    EXPECT_EQ(agent->locationReports()[1].status, -10056);
    manager->setAgent(nullptr);
    EXPECT_EQ(agent->stateListeners.count(), 0u);
}

TEST(TLLocationManagerTest, ProviderFailuresAreSentAndShownExceptAFailedReport) {
    struct Case {
        const char* what;
        int32_t event;
        int32_t renewedPermission;
        int32_t level;
        const char* text;
        std::vector<int32_t> sent;
    };
    const Case cases[] = {
        {"no location providers", kZLocationReportNotSupported, kZLocationStatusOK, 0,
         "No location providers are installed in your system", {-13002}},
        {"report failed: ignored", kZLocationReportError, kZLocationStatusOK, 2, "Location services are ready", {}},
        {"permission withdrawn and refused", kZLocationReportAccessDenied, kZLocationStatusCancelled, 1,
         "You did not authorize the use of location services", {-13001}},
        {"permission withdrawn and renewed", kZLocationReportAccessDenied, kZLocationStatusOK, 2,
         "Location services are ready", {}},
    };
    for (const Case& c : cases) {
        Fixture f(Reporting::kOn);
        f.manager->setAgent(f.agent.get());
        ZRef<MLocationEvents> sink = f.provider->sink();
        ASSERT_TRUE(sink) << c.what;
        const int callsBefore = f.observer->calls;
        f.provider->permissionAnswer = c.renewedPermission;
        ZDebugCapture capture;
        sink->statusChanged(kZLocationReportLatLong, c.event);
        EXPECT_EQ(f.manager->status(), c.level) << c.what;
        EXPECT_EQ(f.text(), c.text) << c.what;
        EXPECT_EQ(f.statusesSent(), c.sent) << c.what;
        if (c.sent.empty())
            EXPECT_EQ(f.observer->calls, callsBefore) << c.what;
        else
            EXPECT_EQ(capture.count("location manager did fail with result [" + std::to_string(c.sent[0]) + "]."), 1u)
                << capture.text();
    }
}

TEST(TLLocationManagerTest, ReportsTravelOnlyWhileThePermissionIsOn) {
    Fixture f(Reporting::kOn);
    f.manager->setAgent(f.agent.get());
    f.provider->reportLatitude(48.5);
    ASSERT_EQ(f.agent->locationReports().size(), 1u);
    EXPECT_EQ(f.agent->locationReports()[0].status, 0);
    EXPECT_EQ(f.agent->locationReports()[0].latitudes, std::vector<double>{48.5});

    // The permission turned off by a state report stops the provider.
    setReporting(f.agent.get(), Reporting::kOff);
    ZDebugCapture capture;
    f.agent->report(MTLAgent::kStateConnected);
    EXPECT_EQ(capture.count("reporing locations [0]."), 1u) << capture.text();
    EXPECT_FALSE(f.provider->isRegistered());
    EXPECT_EQ(f.manager->status(), 0);
    EXPECT_EQ(f.text(), "");

    // Started for the pane while the permission is off: nothing is sent.
    EXPECT_EQ(f.manager->requestStart(), 0);
    f.provider->reportLatitude(10);
    EXPECT_EQ(f.agent->locationReports().size(), 1u);
    f.manager->stop();
    EXPECT_FALSE(f.provider->isRegistered());

    // Turned on again: started and forwarding.
    setReporting(f.agent.get(), Reporting::kOn);
    f.agent->report(MTLAgent::kStateConnected);
    EXPECT_TRUE(f.provider->isRegistered());
    f.provider->reportLatitude(-33);
    ASSERT_EQ(f.agent->locationReports().size(), 2u);
    EXPECT_EQ(f.agent->locationReports()[1].latitudes, std::vector<double>{-33});

    // Detached: the agent hears nothing more.
    f.manager->setAgent(nullptr);
    EXPECT_EQ(f.agent->stateListeners.count(), 0u);
    EXPECT_FALSE(f.provider->isRegistered());
}

TEST(TLLocationManagerTest, ImplausiblePositionsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double latitude, longitude, altitude;
        bool isSent;
    };
    const Case cases[] = {
        {"plain", 45, 7, 300, true},
        {"edges", -90, 180, 0, true},
        {"latitude NaN", nan, 7, 0, false},
        {"longitude NaN", 45, nan, 0, false},
        {"latitude beyond the pole", 90.5, 7, 0, false},
        {"longitude beyond the date line", 45, -180.5, 0, false},
        {"altitude infinite", 45, 7, inf, false},
    };
    for (const Case& c : cases) {
        Fixture f(Reporting::kOn);
        f.manager->setAgent(f.agent.get());
        ZLocation::Values values;
        values.latitude = c.latitude;
        values.longitude = c.longitude;
        values.altitude = c.altitude;
        ZRef<ZLocation> location = ZLocation::locationWithValues(values);
        ZRef<ZArray> list = ZArray::arrayWithObject(location.get());
        ZDebugCapture capture;
        f.platform->locationCallbacks.fire(f.platform, list);
        EXPECT_EQ(f.agent->locationReports().size(), c.isSent ? 1u : 0u) << c.what;
        EXPECT_EQ(capture.count("location refused"), c.isSent ? 0u : 1u) << c.what << capture.text();
    }
}

TEST(TLLocationManagerTest, ObserversHearOnlyOfRealChanges) {
    Fixture f(Reporting::kOn);
    f.manager->setAgent(f.agent.get());
    EXPECT_EQ(f.observer->calls, 1);
    EXPECT_EQ(f.observer->last, "Location services are ready");
    f.manager->refresh();
    f.agent->report(MTLAgent::kStateConnected);  // permission unchanged
    f.provider->reportLatitude(1);
    EXPECT_EQ(f.observer->calls, 1);
    setReporting(f.agent.get(), Reporting::kOff);
    f.agent->report(MTLAgent::kStateConnected);
    EXPECT_EQ(f.observer->calls, 2);
    EXPECT_EQ(f.observer->last, "");
}

TEST(TLLocationManagerTest, TheSharedManagerUsesTheSystemsProvider) {
    ZRef<TLLocationManager> shared = TLLocationManager::sharedManager();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), TLLocationManager::sharedManager().get());
    EXPECT_FALSE(shared->isAvailable());  // this system has no location service
}

}  // namespace

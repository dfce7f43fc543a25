// The Atrium permissions pane on a private desktop: defaults for missing
// entries (also when "permissions" is not a dictionary), an explicit entry
// winning over its default, controls only while connected, and OK sending
// the four values with every other permission entry kept; the location box
// and its status line driven by a location manager over a scripted source.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>

#include <wx/stattext.h>

#include <string>
#include <thread>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLLocationManager.h"
#include "Agent/Settings/TLTestLocationProvider.h"
#include "Agent/Settings/Wx/TLPaneAtrium.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

enum class Permissions { kMissing, kNotADictionary, kReportingOffWithUpdates };

struct Case {
    const char* what;
    Permissions permissions;
    int32_t state;
    bool shown[4];
    bool enabled[4];
    bool isOKEnabled;
};

const Case kCases[] = {
    {"defaults without permissions", Permissions::kMissing, 2, {true, true, false, false},
     {true, true, true, false}, true},
    {"a permissions value that is no dictionary", Permissions::kNotADictionary, 2, {true, true, false, false},
     {true, true, true, false}, true},
    {"an explicit false wins", Permissions::kReportingOffWithUpdates, 2, {false, true, false, false},
     {true, true, true, false}, true},
    {"not connected: all off", Permissions::kMissing, 0, {true, true, false, false},
     {false, false, false, false}, false},
};

const char* const kKeys[] = {"system_reporting", "system_actions", "screenshot", "location_reporting"};

void preparePermissions(TLRecordingAgent* agent, Permissions permissions) {
    ZMutableDictionary* settings = agent->m_settings->settings();
    const ZRef<ZString> key = ZTestString(kTLAgentSettingPermissions);
    if (permissions == Permissions::kMissing) {
        (void)settings->setOrRemoveObjectForKey(nullptr, key.get());  // removing cannot fail
    } else if (permissions == Permissions::kNotADictionary) {
        (void)settings->setObjectForKey(ZTestString("all").get(), key.get());  // a constant text key
    } else {
        ZRef<ZMutableDictionary> entries = ZMutableDictionary::dictionary();
        (void)entries->setBoolForKey(false, ZTestString("system_reporting").get());  // fresh dictionary
        (void)entries->setBoolForKey(true, ZTestString("auto_update").get());
        agent->m_settings->setPermissions(entries.get());
    }
}

class TLPaneAtriumTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLPaneAtriumTest, LoadsEnablesAndSendsThePermissions) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        for (const Case& testCase : kCases) {
            const std::string what = testCase.what;
            ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
            agent->m_state = testCase.state;
            preparePermissions(agent.get(), testCase.permissions);
            auto* pane = new TLPaneAtrium(agent.get(), defaults.get(), nullptr);
            c.equal(pane->GetTitle().ToStdString(), std::string("Telvane Atrium"), what + ": title");
            std::vector<wxCheckBox*> boxes = ZWxChildren<wxCheckBox>(pane);
            if (!c.equal(boxes.size(), size_t(4), what + ": four boxes")) {
                (void)pane->Destroy();
                continue;
            }
            c.equal(boxes[0]->GetLabelText().ToStdString(), std::string("Enable system reports & monitoring"),
                    what + ": a plain ampersand");
            for (int i = 0; i < 4; ++i) {
                c.equal(boxes[i]->GetValue(), testCase.shown[i], what + ": value " + kKeys[i]);
                c.equal(boxes[i]->IsEnabled(), testCase.enabled[i], what + ": enabled " + kKeys[i]);
            }
            wxButton* ok = ZWxButton(pane, TLPane::kResultOK);
            c.equal(ok->IsEnabled(), testCase.isOKEnabled, what + ": OK");
            if (!testCase.isOKEnabled) {
                // A report of the connection turns the controls on.
                agent->report(MTLAgent::kStateConnected);
                c.check(ZWxPumpUntil([ok] { return ok->IsEnabled(); }), what + ": on once connected");
            }
            boxes[2]->SetValue(true);
            wxTheApp->CallAfter([ok] { ZWxClick(ok); });
            c.equal(pane->ShowModal(), TLPane::kResultOK, what + ": OK ends");
            std::vector<ZRef<ZMutableDictionary>> sent = agent->sentSettings();
            if (c.equal(sent.size(), size_t(1), what + ": one settings sent")) {
                ZRef<ZDictionary> permissions = sent[0]->objectForKeyOfClass<ZDictionary>(
                    ZTestString(kTLAgentSettingPermissions).get());
                if (c.check(permissions.get() != nullptr, what + ": permissions sent")) {
                    for (int i = 0; i < 4; ++i) {
                        ZRef<ZNumber> value = permissions->numberForKey(ZTestString(kKeys[i]).get());
                        c.check(value && value->boolValue() == (i == 2 ? true : testCase.shown[i]),
                                what + ": sent " + kKeys[i]);
                    }
                    ZRef<ZNumber> kept = permissions->numberForKey(ZTestString("auto_update").get());
                    if (testCase.permissions == Permissions::kReportingOffWithUpdates)
                        c.check(kept && kept->boolValue(), what + ": other entries kept");
                }
            }
            ZWxPump();
        }
    }), "");
}

}  // namespace

namespace {

// Checks or clears a box as a click does.
void toggle(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(value ? 1 : 0);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}

void saveLocationPermission(TLRecordingAgent* agent, bool isOn) {
    ZRef<ZMutableDictionary> entries = ZMutableDictionary::dictionary();
    (void)entries->setBoolForKey(isOn, ZTestString("location_reporting").get());  // a fresh dictionary
    agent->m_settings->setPermissions(entries.get());
}

enum class Source { kWorking, kRefused, kMissing, kNoManager };
enum class Finish { kCancel, kOK, kClear };

struct LocationCase {
    const char* what;
    Source source;
    bool isSavedOn;
    bool isBoxEnabled;
    const char* text;    // the line with the box checked
    const char* colour;  // its colour
    Finish finish;
    bool isRunningAfter;  // the provider, once the pane is gone
};

const LocationCase kLocationCases[] = {
    {"refused, then cleared", Source::kRefused, false, true, "You did not authorize the use of location services",
     "#8a8204", Finish::kClear, false},
    {"working, permission off: empty line; Cancel stops", Source::kWorking, false, true, "", "#a62828",
     Finish::kCancel, false},
    {"working, permission off: OK keeps it", Source::kWorking, false, true, "", "#a62828", Finish::kOK, true},
    {"working, permission saved on", Source::kWorking, true, true, "Location services are ready", "#1c835a",
     Finish::kCancel, true},
    {"no location service", Source::kMissing, false, false,
     "Location services are unavailable in your Windows version", "#8a8204", Finish::kCancel, false},
    {"no location manager", Source::kNoManager, false, false, "", "#8a8204", Finish::kCancel, false},
};

std::string colourOf(wxWindow* window) {
    return window->GetForegroundColour().GetAsString(wxC2S_HTML_SYNTAX).Lower().ToStdString();
}

TEST_F(TLPaneAtriumTest, TheLocationBoxShowsAndDrivesTheLocationManager) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        for (const LocationCase& testCase : kLocationCases) {
            const std::string what = testCase.what;
            ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
            saveLocationPermission(agent.get(), testCase.isSavedOn);
            ZRef<TLTestLocationProvider> provider(new TLTestLocationProvider);
            if (testCase.source == Source::kRefused)
                provider->permissionAnswer = kZLocationStatusCancelled;
            ZRef<ZLocationManagerLinux> platform = provider->makeManager(testCase.source == Source::kMissing);
            ZRef<TLLocationManager> manager;
            if (testCase.source != Source::kNoManager) {
                manager = TLLocationManager::createWithProvider(platform.get());
                manager->setAgent(agent.get());
            }
            auto* pane = new TLPaneAtrium(agent.get(), defaults.get(), nullptr, manager.get());
            std::vector<wxCheckBox*> boxes = ZWxChildren<wxCheckBox>(pane);
            std::vector<wxStaticText*> labels = ZWxChildren<wxStaticText>(pane);
            if (!c.equal(boxes.size(), size_t(4), what + ": four boxes") ||
                !c.equal(labels.size(), size_t(1), what + ": one status line")) {
                (void)pane->Destroy();
                continue;
            }
            wxCheckBox* box = boxes[3];
            wxStaticText* line = labels[0];
            c.equal(box->IsEnabled(), testCase.isBoxEnabled, what + ": box enabled");
            if (!testCase.isSavedOn)
                toggle(box, true);
            c.equal(line->GetLabel().ToStdString(), std::string(testCase.text), what + ": text");
            c.equal(colourOf(line), std::string(testCase.colour), what + ": colour");
            if (testCase.finish == Finish::kClear) {
                toggle(box, false);
                c.equal(line->GetLabel().ToStdString(), std::string(), what + ": cleared line");
                c.equal(colourOf(line), std::string(testCase.colour), what + ": colour kept");
            }
            const int end = testCase.finish == Finish::kOK ? TLPane::kResultOK : TLPane::kResultCancel;
            wxButton* button = ZWxButton(pane, end);
            wxTheApp->CallAfter([button] { ZWxClick(button); });
            bool isGone = false;
            pane->Bind(wxEVT_DESTROY, [&isGone, pane](wxWindowDestroyEvent& event) {
                isGone = isGone || event.GetEventObject() == pane;
                event.Skip();
            });
            c.equal(pane->ShowModal(), end, what + ": ended");
            c.check(ZWxPumpUntil([&isGone] { return isGone; }), what + ": pane gone");
            ZWxPump();
            c.equal(provider->isRegistered(), testCase.isRunningAfter, what + ": provider after the pane");
            if (manager)
                manager->setAgent(nullptr);
        }
    }), "");
}

TEST_F(TLPaneAtriumTest, StatusNoticesFromOtherThreadsReachTheLineOnTheGUIThread) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
        saveLocationPermission(agent.get(), true);
        ZRef<TLTestLocationProvider> provider(new TLTestLocationProvider);
        ZRef<ZLocationManagerLinux> platform = provider->makeManager();
        ZRef<TLLocationManager> manager = TLLocationManager::createWithProvider(platform.get());
        manager->setAgent(agent.get());
        auto* pane = new TLPaneAtrium(agent.get(), defaults.get(), nullptr, manager.get());
        std::vector<wxStaticText*> labels = ZWxChildren<wxStaticText>(pane);
        if (!c.equal(labels.size(), size_t(1), "one status line")) {
            (void)pane->Destroy();
            return;
        }
        wxStaticText* line = labels[0];
        c.equal(line->GetLabel().ToStdString(), std::string("Location services are ready"), "ready at first");
        ZRef<MLocationEvents> sink = provider->sink();
        if (!c.check(sink.get() != nullptr, "provider running"))
            return;
        // The provider's own thread tells of a missing location provider.
        std::thread source([sink] { sink->statusChanged(kZLocationReportLatLong, kZLocationReportNotSupported); });
        source.join();
        c.check(ZWxPumpUntil([line] {
            return line->GetLabel() == "No location providers are installed in your system";
        }), "the failure shown");
        c.equal(colourOf(line), std::string("#a62828"), "level 0 colour");
        // A notice in flight while the pane goes finds no pane.
        (void)pane->Destroy();
        std::thread late([manager] { manager->stop(); });
        late.join();
        ZWxPump();
        manager->setAgent(nullptr);
    }), "");
}

}  // namespace

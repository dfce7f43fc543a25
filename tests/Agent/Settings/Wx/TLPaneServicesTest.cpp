// The cloud connections pane on a private desktop, over the real agent link
// and the Python stand-in of the service: the services list edited in place
// and sent with the settings, ports that follow the service until the port
// editor saved them (ports a service should not give passed over), the
// editor's Save following the state, an edition that cannot host RDP, and
// the system's Remote Desktop switch read from the registry every second.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "Agent/Settings/Wx/TLPaneServices.h"
#include "Agent/Settings/Wx/TLProtocolsDialog.h"
#include "Agent/Settings/Wx/ZFakeServiceLink.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/Device/ZDeviceInfoLinux.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZGUISession.h"
#include "Support/ZLogCapture.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

// Windows 10 of the product type: 48 a Professional edition, 3 Home Premium.
ZRef<ZDeviceInfoLinux> windowsEdition(const ZTemporaryDirectory& folder, uint32_t productType) {
    ZRef<ZDeviceFactsFake> facts = ZDeviceFactsFake::create(folder.path());
    facts->version.platform = 3;
    facts->version.isWindowsNT = true;
    facts->version.major = 10;
    facts->version.build = 19041;
    facts->version.hasProductType = true;
    facts->version.productType = productType;
    return ZDeviceInfoLinux::createWithFacts(facts);
}

bool setDenyConnections(int value) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    return registry && registry
                           ->setValueAtPath(ZNumber::numberWithInt(value).get(),
                                            ZTestString(TLPaneServices::kDenyConnectionsPath).get())
                           .ok();
}

std::string state(int connectionState, const std::string& services, const std::string& settings) {
    return R"({"msg": "updateState", "connectionState": )" + std::to_string(connectionState) +
           R"(, "agentSettings": )" + settings + R"(, "services": )" + services + "}";
}

const char* const kSettings = R"({"kTLAgentSettingTLP2": true, "kTLAgentSettingTLPFT": true, "publish_bonjour": true})";

void toggle(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(value ? 1 : 0);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}

// The port of the link's entry at the index, -1 without one.
int32_t portAt(TLAgentRPCClient* link, uint64_t index) {
    ZRef<ZArray> services = link->services();
    auto* entry = services ? ZConformsTo<TLWardenDesc>(services->objectAtIndexUnretained(index)) : nullptr;
    return entry ? entry->servicePort() : -1;
}

class TLPaneServicesTest : public ::testing::Test {
protected:
    ZGUISession m_session;
    ZRegistryTestRoots m_roots;
    ZFakeServiceLink m_service;
    ZTemporaryDirectory m_machine;
};

TEST_F(TLPaneServicesTest, EditsTheServicesInPlaceAndFollowsThePortsUntilSaved) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    std::string why;
    ASSERT_TRUE(m_service.start(why)) << why;
    ASSERT_TRUE(setDenyConnections(0));
    EXPECT_EQ(ZRunWxChild(m_session.display(), [this](ZWxChecks& c) {
        ZRef<TLAgentRPCClient> link = m_service.connect();
        if (!c.check(link.get() != nullptr, "the link checks in"))
            return;
        const std::string first =
            R"([{"serviceType": "ssh", "servicePort": 22, "serviceIsOnline": true},)"
            R"( {"serviceType": "rdp", "servicePort": 3390, "serviceIsOnline": true},)"
            R"( {"serviceType": "rdp", "servicePort": 3391, "serviceIsOnline": false}])";
        c.check(m_service.send(state(2, first, kSettings)), "state sent");
        c.check(ZWxPumpUntil([&] { return link->connectionState() == 2 && portAt(link.get(), 2) == 3391; }),
                "the link has the services");
        ZRef<ZDeviceInfoLinux> professional = windowsEdition(m_machine, 48);
        auto* pane = new TLPaneServices(link.get(), nullptr, professional.get());
        std::vector<wxCheckBox*> boxes = ZWxChildren<wxCheckBox>(pane);
        if (!c.equal(boxes.size(), size_t(5), "five boxes")) {
            (void)pane->Destroy();
            return;
        }
        wxCheckBox* fileTransfer = boxes[1];
        wxCheckBox* rdp = boxes[3];
        wxCheckBox* vnc = boxes[4];
        c.check(rdp->GetValue() && rdp->IsEnabled(), "RDP checked and enabled");
        c.check(!vnc->GetValue() && vnc->IsEnabled(), "VNC clear");
        c.equal(pane->rdpPort(), 3391, "the last rdp entry's port");
        c.equal(pane->vncPort(), 5900, "the VNC default");
        c.check(pane->isCheckTimerRunning(), "the RDP check runs");

        // An update: the ports follow; wrong kinds and ports a listener
        // cannot have are passed over.
        const std::string second =
            R"([{"serviceType": "ssh", "servicePort": 22, "serviceIsOnline": true},)"
            R"( {"serviceType": "rdp", "servicePort": 3390, "serviceIsOnline": true},)"
            R"( {"serviceType": "rdp", "servicePort": 3393, "serviceIsOnline": false},)"
            R"( {"serviceType": 7, "servicePort": 1}, {"serviceType": "rdp", "servicePort": 70000},)"
            R"( {"serviceType": "vnc", "servicePort": -3}, "junk"])";
        c.check(m_service.send(R"({"msg": "servicesUpdate", "services": )" + second + "}"), "update sent");
        c.check(ZWxPumpUntil([&] { return pane->rdpPort() == 3393; }), "the RDP port follows the service");
        c.equal(pane->vncPort(), 5900, "a negative VNC port is passed over");

        // The editor shows the pane's ports; a state other than 2 turns off
        // only its Save; Save keeps the ports.
        wxButton* configure = ZWxButton(pane, TLPaneServices::kConfigurePortsId);
        ZWxWhenModal([pane](wxDialog* dialog) { return dialog == pane->portEditor(); },
                     [&](wxDialog* dialog) {
                         std::vector<wxTextCtrl*> fields = ZWxChildren<wxTextCtrl>(dialog);
                         wxButton* save = ZWxButton(dialog, TLProtocolsDialog::kSaveId);
                         if (!c.equal(fields.size(), size_t(2), "the editor's fields")) {
                             dialog->EndModal(TLPane::kResultCancel);
                             return;
                         }
                         c.equal(fields[0]->GetValue().ToStdString(), std::string("3393"), "RDP in the editor");
                         c.equal(fields[1]->GetValue().ToStdString(), std::string("5900"), "VNC in the editor");
                         c.check(m_service.send(state(0, second, kSettings)), "state 0 sent");
                         c.check(ZWxPumpUntil([save] { return !save->IsEnabled(); }), "Save off while not connected");
                         c.check(fields[0]->IsEnabled() && fields[1]->IsEnabled(), "the fields stay on");
                         c.check(m_service.send(state(2, second, kSettings)), "state 2 sent");
                         c.check(ZWxPumpUntil([save] { return save->IsEnabled(); }), "Save on when connected");
                         fields[1]->SetValue("5905");
                         ZWxClick(save);
                     },
                     nullptr);
        ZWxClick(configure);
        c.check(pane->arePortsEdited(), "the editor saved");
        c.equal(pane->vncPort(), 5905, "the saved VNC port");

        const std::string third =
            R"([{"serviceType": "ssh", "servicePort": 22, "serviceIsOnline": true},)"
            R"( {"serviceType": "rdp", "servicePort": 3390, "serviceIsOnline": true},)"
            R"( {"serviceType": "rdp", "servicePort": 3396, "serviceIsOnline": false}])";
        c.check(m_service.send(R"({"msg": "servicesUpdate", "services": )" + third + "}"), "second update sent");
        c.check(ZWxPumpUntil([&] { return portAt(link.get(), 2) == 3396; }), "the link has the update");
        ZWxPump();
        c.equal(pane->rdpPort(), 3393, "saved ports no longer follow the service");

        toggle(rdp, false);
        toggle(vnc, true);
        toggle(fileTransfer, false);
        m_service.mark();
        ZWxClick(ZWxButton(pane, TLPane::kResultOK));
        c.check(m_service.said("\"setServices\""), "the services sent");
        std::vector<std::string> services = m_service.messages("setServices");
        const std::string expected =
            R"("services": [{"serviceIsOnline": true, "servicePort": 22, "serviceType": "ssh"},)"
            R"( {"serviceIsOnline": false, "servicePort": 3396, "serviceType": "rdp"},)"
            R"( {"serviceIsOnline": true, "servicePort": 5905, "serviceType": "vnc"}])";
        c.check(services.size() == 1 && services[0].find(expected) != std::string::npos,
                "ssh kept, the first rdp removed, vnc appended: " + (services.empty() ? "" : services[0]));
        std::vector<std::string> settings = m_service.messages("kTLAgentRPCMessageSetSettings");
        c.check(settings.size() == 1 && settings[0].find(R"("kTLAgentSettingTLPFT": false)") != std::string::npos &&
                    settings[0].find(R"("kTLAgentSettingTLP2": true)") != std::string::npos &&
                    settings[0].find(R"("publish_bonjour": true)") != std::string::npos,
                "the settings sent: " + (settings.empty() ? "" : settings[0]));
        ZWxPump();
        m_service.stop();
    }), "");
}

TEST_F(TLPaneServicesTest, RDPFollowsTheEditionAndTheSystemSwitch) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    std::string why;
    ASSERT_TRUE(m_service.start(why)) << why;
    ASSERT_TRUE(setDenyConnections(0));
    EXPECT_EQ(ZRunWxChild(m_session.display(), [this](ZWxChecks& c) {
        ZRef<TLAgentRPCClient> link = m_service.connect();
        if (!c.check(link.get() != nullptr, "the link checks in"))
            return;
        const std::string services =
            R"([{"serviceType": "rdp", "servicePort": 3389, "serviceIsOnline": true},)"
            R"( {"serviceType": "ssh", "servicePort": 22, "serviceIsOnline": true}])";
        c.check(m_service.send(state(2, services, kSettings)), "state sent");
        c.check(ZWxPumpUntil([&] { return link->connectionState() == 2 && portAt(link.get(), 1) == 22; }),
                "the link has the services");
        const std::string allowedNote = "You'll be asked to authenticate using your Windows username and password.";
        const std::string disabledNote = "RDP connections to this computer are currently disabled.";

        // A Home edition: RDP off, the red note, no timer; OK drops "rdp".
        ZRef<ZDeviceInfoLinux> home = windowsEdition(m_machine, 3);
        auto* homePane = new TLPaneServices(link.get(), nullptr, home.get());
        wxCheckBox* homeRDP = ZWxChildren<wxCheckBox>(homePane).at(3);
        c.check(!homeRDP->GetValue() && !homeRDP->IsEnabled(), "RDP clear and off");
        c.equal(homePane->rdpNoteText().ToStdString(),
                std::string("RDP connections to this computer are forbidden due to restrictions of your Windows edition."),
                "the edition note");
        c.equal(homePane->rdpNoteColour().GetAsString(wxC2S_HTML_SYNTAX).Lower().ToStdString(), std::string("#a62828"),
                "in red");
        c.check(!homePane->isCheckTimerRunning(), "no RDP check");
        m_service.mark();
        ZWxClick(ZWxButton(homePane, TLPane::kResultOK));
        c.check(m_service.said("\"setServices\""), "the services sent");
        std::vector<std::string> sent = m_service.messages("setServices");
        c.check(sent.size() == 1 &&
                    sent[0].find(R"("services": [{"serviceIsOnline": true, "servicePort": 22, "serviceType": "ssh"}])") !=
                        std::string::npos,
                "rdp removed: " + (sent.empty() ? "" : sent[0]));
        ZWxPump();

        // A Professional edition with RDP checked: the switch read each second.
        c.check(m_service.send(state(2, services, kSettings)), "the services again");
        c.check(ZWxPumpUntil([&] { return portAt(link.get(), 0) == 3389; }), "the link has rdp again");
        ZRef<ZDeviceInfoLinux> professional = windowsEdition(m_machine, 48);
        auto* pane = new TLPaneServices(link.get(), nullptr, professional.get());
        c.check(ZWxChildren<wxCheckBox>(pane).at(3)->GetValue(), "RDP checked");
        c.equal(pane->rdpNoteText().ToStdString(), allowedNote, "allowed at first");
        c.check(!pane->isEnableRDPShown(), "no link while allowed");
        c.check(setDenyConnections(1), "Remote Desktop refused");
        c.check(ZWxPumpUntil([&] { return pane->isEnableRDPShown(); }, 10.0), "Enable RDP appears");
        c.equal(pane->rdpNoteText().ToStdString(), disabledNote, "the disabled note");
        c.equal(pane->rdpNoteColour().GetAsString(wxC2S_HTML_SYNTAX).Lower().ToStdString(), std::string("#404040"),
                "in the note colour");
        {
            // There is no control panel here: the command is only logged.
            ZLogCapture log;
            std::vector<wxHyperlinkCtrl*> links = ZWxChildren<wxHyperlinkCtrl>(pane);
            wxHyperlinkEvent event(links.at(1), links.at(1)->GetId(), wxEmptyString);
            links.at(1)->ProcessWindowEvent(event);
            c.check(log.text().find("would run \"control sysdm.cpl,,5\"") != std::string::npos,
                    "the remote settings command logged: " + log.text());
        }
        c.check(setDenyConnections(0), "Remote Desktop allowed");
        c.check(ZWxPumpUntil([&] { return !pane->isEnableRDPShown(); }, 10.0), "Enable RDP goes");
        c.equal(pane->rdpNoteText().ToStdString(), allowedNote, "the allowed note back");
        // Unchecked, the switch is not applied; checking shows the real state.
        wxCheckBox* rdp = ZWxChildren<wxCheckBox>(pane).at(3);
        toggle(rdp, false);
        c.check(setDenyConnections(1), "refused again");
        toggle(rdp, true);
        c.check(ZWxPumpUntil([&] { return pane->isEnableRDPShown(); }, 10.0), "the real state once checked");
        ZWxClick(ZWxButton(pane, TLPane::kResultCancel));
        ZWxPump();
        m_service.stop();
    }), "");
}

}  // namespace

// The main window's settings import and export, pane opening by name and the
// Ctrl+Alt+Del offer: in-process with a scripted link (the file dialog's run
// replaced, every message box answered by a modal hook that records it), with
// the real link for the Ctrl+Alt+Del answer, and the real agent through the
// real GTK file dialog against the service's Python stand-in.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/TLAgentFrameTestSupport.h"
#include "Agent/App/Wx/TLMessageDialog.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Shared/Settings/TLASettingsManager.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZGUISession.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

using namespace frame_test;

// Every modal run while it lives: a message box is recorded (its texts) and
// answered from the queue (5101, the close box, once it is empty) without
// being shown; any other dialog runs as usual.
class MessageBoxes : public wxModalDialogHook {
public:
    MessageBoxes() { Register(); }
    ~MessageBoxes() override { Unregister(); }

    std::vector<std::string> texts;
    std::vector<int> answers;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<TLMessageDialog*>(dialog);
        if (!box)
            return wxID_NONE;
        // The text is wrapped at spaces: the lines joined again.
        wxString text = wxString::FromUTF8(ZWxLabelTexts(box));
        text.Replace("\n", " ");
        texts.push_back(text.ToStdString(wxConvUTF8));
        int answer = 5101;
        if (!answers.empty()) {
            answer = answers.front();
            answers.erase(answers.begin());
        }
        box->Destroy();  // never shown, so never hidden
        return answer;
    }
    void Exit(wxDialog*) override {}
};

// The link with the services it was given.
class ImportAgent : public ScriptedAgent {
public:
    static ZRef<ImportAgent> make() {
        ZRef<ImportAgent> agent(new ImportAgent);
        ZRef<ScriptedAgent> ready = readyAgent(2);
        agent->state = ready->state;
        agent->record = ready->record;
        agent->uid = ready->uid;
        agent->name = ready->name;
        return agent;
    }
    std::vector<ZRef<ZArray>> servicesSet;
    void setServices(ZArray* list) override { servicesSet.emplace_back(list); }
};

// The window with the file dialog's run scripted: the answer and the path,
// and what each dialog was asked to show.
class SettingsFrame : public TestFrame {
public:
    static ZRef<SettingsFrame> make(MTLAgent* agent, MTLAgentDefaults* defaults) {
        ZRef<SettingsFrame> frame(new SettingsFrame(agent, defaults));
        frame->construct();
        return frame;
    }

    bool isDialogReal = false;  // the toolkit's own run
    int fileAnswer = wxID_CANCEL;
    wxString filePath;
    struct Seen {
        std::string message, wildcard, name, file, directory;
        long style;
    };
    std::vector<Seen> fileDialogs;

protected:
    SettingsFrame(MTLAgent* agent, MTLAgentDefaults* defaults) : TestFrame(agent, defaults) {}
    int runFileDialog(wxFileDialog* dialog, wxString& path) override {
        fileDialogs.push_back({dialog->GetMessage().ToStdString(), dialog->GetWildcard().ToStdString(),
                               dialog->GetName().ToStdString(), dialog->GetFilename().ToStdString(),
                               dialog->GetDirectory().ToStdString(), dialog->GetWindowStyle()});
        if (isDialogReal)
            return TLAgentFrame::runFileDialog(dialog, path);
        if (fileAnswer == wxID_OK)
            path = filePath;
        return fileAnswer;
    }
};

std::string numberText(ZDictionary* dictionary, const char* key) {
    ZRef<ZNumber> number = dictionary ? dictionary->numberForKey(ZTestString(key).get()) : nullptr;
    return number ? std::to_string(number->integerValue()) : "(none)";
}

ZRef<ZArray> serviceList(const std::vector<std::pair<const char*, int>>& entries) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const auto& [type, port] : entries)
        (void)array->addObject(TLWardenDesc::create(ZTestString(type).get(), port, true).get());
    return array;
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

class TLAgentFrameSettingsTest : public ::testing::Test {
protected:
    std::string runInChild(const std::function<void(ZWxChecks&)>& body) {
        return ZRunWxChild(m_session.display(), body, 180.0);
    }
    ZGUISession m_session;
};

TEST(TLAgentFrameSettingsNames, PaneNamesAndImportErrorText) {
    const std::pair<const char*, int> names[] = {
        {"accesscode", 0}, {"computername", 1}, {"users", 2},  {"permissions", 3}, {"services", 4},
        {"direct", 5},     {"settings", 6},     {"import", 7}, {"togglestate", 8}, {"Import", -1},
        {"USERS", -1},     {"", -1},            {"users ", -1}, {"pane", -1},
    };
    for (const auto& [name, pane] : names)
        EXPECT_EQ(TLAgentFrame::paneForName(name), pane) << name;

    const struct {
        int64_t line;
        const char* expected;
    } lines[] = {{0, "Bad"}, {-1, "Bad"}, {-7, "Bad"}, {1, "Bad at line 1"}, {12345678901LL, "Bad at line 12345678901"}};
    for (const auto& k : lines)
        EXPECT_EQ(TLAgentFrame::importErrorText("Bad", k.line).ToStdString(), k.expected) << k.line;
}

TEST(TLAgentFrameSettingsNames, ExportDictionaryServicesAndPermissions) {
    const struct {
        std::vector<std::pair<const char*, int>> services;
        bool vnc, rdp;
        const char* vncPort;
        const char* rdpPort;
    } cases[] = {
        {{}, false, false, "(none)", "(none)"},
        {{{"vnc", 5900}, {"vnc", 5901}, {"rdp", 3389}, {"vnc", 5902}}, true, true, "5901", "3389"},
        {{{"rdp", 3390}, {"rdp", 3391}}, false, true, "(none)", "3391"},
        {{{"rdp", 3390}, {"vnc", 5900}, {"rdp", 3391}}, true, true, "5900", "3390"},
        {{{"VNC", 5900}, {"ssh", 22}}, false, false, "(none)", "(none)"},
    };
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZMutableDictionary* values = settings->settings();
    (void)values->setIntegerForKey(1, ZTestString("remote_control").get());
    // A stale port with no such service is not exported.
    (void)values->setIntegerForKey(5999, ZTestString("vncPort").get());
    ZRef<ZMutableDictionary> permissions = ZMutableDictionary::dictionary();
    (void)permissions->setIntegerForKey(3, ZTestString("remote_control").get());
    (void)permissions->setIntegerForKey(2, ZTestString("file_transfer").get());
    (void)values->setObjectForKey(permissions.get(), ZTestString("permissions").get());
    for (const auto& k : cases) {
        ZRef<ZMutableDictionary> exported =
            TLAgentFrame::exportDictionary(settings.get(), serviceList(k.services).get());
        ASSERT_TRUE(exported);
        const std::string at = " with " + std::to_string(k.services.size()) + " services";
        EXPECT_EQ(exported->boolForKey(ZTestString("enableVNC").get()), k.vnc) << at;
        EXPECT_EQ(exported->boolForKey(ZTestString("enableRDP").get()), k.rdp) << at;
        EXPECT_TRUE(exported->objectForKey(ZTestString("enableVNC").get())) << at;
        EXPECT_TRUE(exported->objectForKey(ZTestString("enableRDP").get())) << at;
        EXPECT_EQ(numberText(exported.get(), "vncPort"), k.vncPort) << at;
        EXPECT_EQ(numberText(exported.get(), "kTLAgentSettingRDPPort"), k.rdpPort) << at;
        EXPECT_EQ(numberText(exported.get(), "remote_control"), "3") << "the permission replaces the key" << at;
        EXPECT_EQ(numberText(exported.get(), "file_transfer"), "2") << at;
    }
    // No settings yet: only the switches.
    ZRef<ZMutableDictionary> bare = TLAgentFrame::exportDictionary(nullptr, nullptr);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->count(), 2u);
}

// "--open:" names: the first seven open their pane (each asking the lock);
// import and togglestate wait for their states; any other name, or a name in
// another letter case, does nothing.
TEST_F(TLAgentFrameSettingsTest, OpenPaneByName) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        const struct {
            const char* name;
            const char* pane;  // the pane's window name, "" for none
            int lock;          // the lock request, -1 for none
        } cases[] = {
            {"accesscode", "accesscode", 0}, {"computername", "computername", 1}, {"users", "users", 2},
            {"permissions", "atrium", 3},     {"services", "services", 4},        {"direct", "direct", 5},
            {"settings", "settings", 6},     {"Users", "", -1},                  {"IMPORT", "", -1},
            {"togglestate2", "", -1},        {"nothing", "", -1},
        };
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        for (const auto& k : cases) {
            ZRef<ScriptedAgent> agent = readyAgent(2);
            ZRef<SettingsFrame> frame = SettingsFrame::make(agent.get(), defaults.get());
            frame->openPane(k.name);
            const std::string at = std::string(" (") + k.name + ")";
            c.equal(frame->unlockRequests.size(), size_t(k.lock >= 0 ? 1 : 0), "lock requests" + at);
            if (k.lock >= 0 && !frame->unlockRequests.empty())
                c.equal(frame->unlockRequests[0], k.lock, "the pane asked of the lock" + at);
            c.equal(frame->panesRun.size(), size_t(*k.pane ? 1 : 0), "panes run" + at);
            c.check(!frame->isImportPending() && !frame->isTogglePending(), "nothing pending" + at);
            c.equal(frame->fileDialogs.size(), size_t(0), "no file dialog" + at);
        }

        // Import waits through 11 and 0 and runs at the first 2, once.
        ZRef<ScriptedAgent> agent = readyAgent(11);
        ZRef<SettingsFrame> frame = SettingsFrame::make(agent.get(), defaults.get());
        frame->openPane("import");
        frame->openPane("togglestate");
        c.check(frame->isImportPending() && frame->isTogglePending(), "both pending");
        c.equal(frame->fileDialogs.size(), size_t(0), "no dialog before a state");
        agent->state = 11;
        frame->agentDidUpdateState(agent.get());
        c.check(frame->isImportPending() && frame->isTogglePending(), "both still pending while waiting");
        agent->state = 0;
        frame->agentDidUpdateState(agent.get());
        c.check(!frame->isTogglePending(), "the toggle runs at the first state other than 11");
        c.check(frame->isImportPending(), "the import waits for state 2");
        c.equal(frame->fileDialogs.size(), size_t(0), "no dialog in state 0");
        agent->state = 2;
        frame->agentDidUpdateState(agent.get());
        frame->agentDidUpdateState(agent.get());
        c.check(!frame->isImportPending(), "the import ran");
        c.equal(frame->fileDialogs.size(), size_t(1), "the file dialog opens once");
        c.check(!frame->unlockRequests.empty() && frame->unlockRequests.back() == TLAgentFrame::kPaneImport,
                "the import asked the lock");
    }),
              "");
}

// Import: the file dialog's look, and each outcome's message, what is sent
// and what is not.
TEST_F(TLAgentFrameSettingsTest, ImportOutcomes) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    // A good file: made by the writer itself.
    {
        ZRef<ZMutableDictionary> values = ZMutableDictionary::dictionary();
        (void)values->setObjectForKey(names({"zoe@example.com", "yan@example.com"}).get(), ZTestString("kTLAgentACL").get());
        (void)values->setBoolForKey(true, ZTestString("enableVNC").get());
        (void)values->setIntegerForKey(5901, ZTestString("vncPort").get());
        (void)values->setBoolForKey(false, ZTestString("enableRDP").get());
        ZRef<TLASettingsManager> writer = TLASettingsManager::create();
        writer->setSettings(values.get());
        ASSERT_EQ(writer->exportToFile(ZTestString(folder / "good.tlasettings").get()), kZOK);
    }
    ASSERT_TRUE(writeText(folder / "syntax.tlasettings", "; comment\r\n\r\nthis line is no entry\r\n"));
    ASSERT_TRUE(writeText(folder / "mode.tlasettings", "access_code_type=banana\r\n"));
    const std::string dir = folder.path();
    EXPECT_EQ(runInChild([dir](ZWxChecks& c) {
        const std::string parseError = TLASettingsManager::kParseError;
        const struct {
            const char* what;
            int answer;
            std::string path;
            bool isUnlocked;
            std::vector<std::string> messages;
            bool isSent;
        } cases[] = {
            {"good file", wxID_OK, dir + "/good.tlasettings", true, {"Import successful."}, true},
            {"syntax error", wxID_OK, dir + "/syntax.tlasettings", true, {parseError + " at line 3"}, false},
            {"bad value", wxID_OK, dir + "/mode.tlasettings", true, {"(a validation error)"}, false},
            {"vanished", wxID_OK, dir + "/gone.tlasettings", true, {parseError}, false},
            {"folder", wxID_OK, dir, true, {parseError}, false},
            {"unreadable", wxID_OK, "/proc/self/mem", true, {parseError}, false},
            {"empty path", wxID_OK, "", true, {"Import failed."}, false},
            {"cancel", wxID_CANCEL, dir + "/good.tlasettings", true, {}, false},
            {"lock refuses", wxID_OK, dir + "/good.tlasettings", false, {}, false},
        };
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        for (const auto& k : cases) {
            const std::string at = std::string(" (") + k.what + ")";
            ZRef<ImportAgent> agent = ImportAgent::make();
            ZRef<SettingsFrame> frame = SettingsFrame::make(agent.get(), defaults.get());
            frame->isUnlocked = k.isUnlocked;
            frame->fileAnswer = k.answer;
            frame->filePath = wxString::FromUTF8(k.path);
            MessageBoxes boxes;
            frame->importSettings();
            c.equal(frame->fileDialogs.size(), size_t(k.isUnlocked ? 1 : 0), "file dialogs" + at);
            c.equal(boxes.texts.size(), k.messages.size(), "messages" + at);
            if (boxes.texts.size() == k.messages.size() && !k.messages.empty()) {
                if (k.messages[0] == "(a validation error)")
                    c.check(boxes.texts[0].find(" at line") == std::string::npos && !boxes.texts[0].empty() &&
                                boxes.texts[0] != parseError,
                            "the validator's own text: " + boxes.texts[0]);
                else
                    c.equal(boxes.texts[0], k.messages[0], "message" + at);
            }
            c.equal(agent->sent.size(), size_t(k.isSent ? 1 : 0), "settings sent" + at);
            c.equal(agent->servicesSet.size(), size_t(k.isSent ? 1 : 0), "services set" + at);
            if (k.isSent && !agent->sent.empty() && !agent->servicesSet.empty()) {
                ZRef<ZArray> acl = agent->sent[0]->acl();
                c.equal(acl ? acl->count() : 0, uint64_t(2), "the trusted users" + at);
                ZArray* list = agent->servicesSet[0].get();
                auto* vnc = list && list->count() == 1 ? ZConformsTo<TLWardenDesc>(list->objectAtIndexUnretained(0))
                                                       : nullptr;
                c.check(vnc && vnc->servicePort() == 5901, "one VNC service at 5901" + at);
            }
            if (k.isUnlocked && !frame->fileDialogs.empty()) {
                const SettingsFrame::Seen& seen = frame->fileDialogs[0];
                c.equal(seen.message, std::string("Import settings"), "dialog message");
                c.equal(seen.wildcard, std::string(TLAgentFrame::kSettingsWildcard), "dialog wildcard");
                c.equal(seen.name, std::string("filedlg"), "dialog name");
                c.equal(seen.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_SAVE),
                        long(wxFD_OPEN | wxFD_FILE_MUST_EXIST), "open, the file must exist");
            }
        }
    }),
              "");
}

// Export: the dialog's look, the file written (read back), Cancel, a path
// that cannot be written; the log names the keys, never a value.
TEST_F(TLAgentFrameSettingsTest, ExportOutcomes) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path();
    EXPECT_EQ(runInChild([dir](ZWxChecks& c) {
        const int32_t level = ZDebugLevel();
        ZDebugSetLevel(3);
        ZDebugCapture log;
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<ImportAgent> agent = ImportAgent::make();
        agent->setObject("proxy_password", ZTestString("hunter2-proxy").get());
        agent->serviceList = serviceList({{"vnc", 5900}, {"vnc", 5901}, {"rdp", 3390}});
        ZRef<SettingsFrame> frame = SettingsFrame::make(agent.get(), defaults.get());
        MessageBoxes boxes;

        frame->fileAnswer = wxID_CANCEL;
        frame->exportSettings();
        c.equal(boxes.texts.size(), size_t(0), "Cancel: no message");
        c.check(frame->fileDialogs.size() == 1 && frame->fileDialogs[0].message == "Export settings" &&
                    frame->fileDialogs[0].file == "agent" && frame->fileDialogs[0].directory.empty() &&
                    frame->fileDialogs[0].name == "filedlg" &&
                    frame->fileDialogs[0].wildcard == TLAgentFrame::kSettingsWildcard &&
                    (frame->fileDialogs[0].style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT)) ==
                        (wxFD_SAVE | wxFD_OVERWRITE_PROMPT),
                "the save dialog's message, file name, folder, name, wildcard and style");

        const std::string path = dir + "/out.tlasettings";
        frame->fileAnswer = wxID_OK;
        frame->filePath = wxString::FromUTF8(path);
        frame->exportSettings();
        c.equal(boxes.texts.size(), size_t(0), "a written export says nothing");
        ZRef<TLASettingsManager> reader = TLASettingsManager::create();
        ZRef<ZMutableDictionary> back = reader->importFromFile(ZTestString(path).get(), defaults.get());
        if (c.check(back != nullptr, "the file reads back")) {
            c.equal(numberText(back.get(), "vncPort"), std::string("5901"), "the second VNC port");
            c.equal(numberText(back.get(), "kTLAgentSettingRDPPort"), std::string("3390"), "the RDP port");
            ZRef<ZArray> acl = back->arrayForKey(ZTestString("kTLAgentACL").get());
            c.equal(acl ? acl->count() : 0, uint64_t(1), "the trusted users");
        }
        c.check(log.count("exporting settings to " + path) == 1, "the path is logged");
        c.check(log.count("kTLAgentACL") >= 1, "the key names are logged");
        for (const char* secret : {"tiger-42", "hunter2-proxy", "ann@example.com"})
            c.check(log.count(secret) == 0, std::string("no value in the log: ") + secret);

        for (const std::string& bad : {std::string(), dir + "/missing/folder/x.tlasettings"}) {
            boxes.texts.clear();
            frame->filePath = wxString::FromUTF8(bad);
            frame->exportSettings();
            c.check(boxes.texts.size() == 1 && boxes.texts[0] == "Export failed.", "Export failed. for [" + bad + "]");
        }
        ZDebugSetLevel(level);
    }),
              "");
}

// Export through the toolkit's own save dialog, a path typed into it by
// xdotool over the selected name (the dialog keeps the wildcard's
// extension): the file holds the second VNC port and the RDP port.
TEST_F(TLAgentFrameSettingsTest, ExportThroughTheGTKDialog) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    const std::string typed = folder / "typed";
    const std::string path = typed + ".tlasettings";
    EXPECT_EQ(runInChild([typed, path](ZWxChecks& c) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<ImportAgent> agent = ImportAgent::make();
        agent->serviceList = serviceList({{"vnc", 5900}, {"vnc", 5901}, {"rdp", 3390}});
        ZRef<SettingsFrame> frame = SettingsFrame::make(agent.get(), defaults.get());
        frame->isDialogReal = true;
        // The typing runs beside the dialog's modal loop, bounded in time.
        const std::string typing =
            "(timeout 60 /usr/bin/xdotool search --sync --onlyvisible --name '^Export settings$' windowactivate --sync "
            "type --delay 20 '" + typed + "' && /usr/bin/xdotool key Return) "
            ">/dev/null 2>&1 &";
        if (!c.check(std::system(typing.c_str()) == 0, "xdotool started"))
            return;
        MessageBoxes boxes;
        frame->exportSettings();
        c.equal(boxes.texts.size(), size_t(0), "no message");
        ZRef<TLASettingsManager> reader = TLASettingsManager::create();
        ZRef<ZMutableDictionary> back = reader->importFromFile(ZTestString(path).get(), defaults.get());
        if (c.check(back != nullptr, "the typed file was written")) {
            c.check(back->boolForKey(ZTestString("enableVNC").get()), "VNC on");
            c.equal(numberText(back.get(), "vncPort"), std::string("5901"), "the second VNC port");
            c.check(back->boolForKey(ZTestString("enableRDP").get()), "RDP on");
            c.equal(numberText(back.get(), "kTLAgentSettingRDPPort"), std::string("3390"), "the RDP port");
        }
    }),
              "");
}

// The Ctrl+Alt+Del offer: when it is asked, and each answer.
TEST_F(TLAgentFrameSettingsTest, CtrlAltDelOffer) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRegistryTestRoots roots;
        auto setPolicy = [](int64_t value) {
            ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
            ZRef<ZString> path = ZTestString(ZSASEmitter::kSoftwareSASGenerationPath);
            if (value < 0)
                return !registry->valueAtPath(path.get());  // the fresh registry has none
            return registry->setValueAtPath(ZNumber::numberWithUnsignedInt(static_cast<uint32_t>(value)).get(), path.get())
                .ok();
        };
        const std::string question =
            "Connected clients will not be able to use Ctrl+Alt+Del sequence on logon screen due to Windows "
            "configuration. Would you like to fix this?";
        const struct {
            const char* what;
            bool isChecked;  // the settings' flag
            int64_t policy;  // -1: missing
            int answer;      // the button pressed (6000 Fix, 6001 Skip, 6002 Don't show again, 5101 closed)
            bool isAsked;
            bool isForgotten;  // the flag false is sent
        } cases[] = {
            {"policy missing", true, -1, 6000, false, false}, {"flag off", false, 0, 6000, false, false},
            {"policy 2", true, 2, 6000, false, false},   {"policy 3", true, 3, 6000, false, false},
            {"skip", true, 0, 6001, true, false},        {"closed", true, 1, 5101, true, false},
            {"don't show again", true, 4, 6002, true, true}, {"fix without the real link", true, 0, 6000, true, false},
        };
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        for (const auto& k : cases) {
            const std::string at = std::string(" (") + k.what + ")";
            if (!c.check(setPolicy(k.policy), "policy" + at))
                continue;
            ZRef<ScriptedAgent> agent = readyAgent(2);
            agent->setBool("check_on_startup_if_CAD_enabled", k.isChecked);
            ZRef<SettingsFrame> frame = SettingsFrame::make(agent.get(), defaults.get());
            MessageBoxes boxes;
            boxes.answers = {k.answer};
            frame->checkCtrlAltDel();
            c.equal(boxes.texts.size(), size_t(k.isAsked ? 1 : 0), "asked" + at);
            if (k.isAsked && !boxes.texts.empty())
                c.equal(boxes.texts[0], question, "the question" + at);
            c.equal(agent->sent.size(), size_t(k.isForgotten ? 1 : 0), "settings sent" + at);
            if (k.isForgotten && !agent->sent.empty()) {
                ZRef<ZNumber> flag =
                    agent->sent[0]->settings()->numberForKey(ZTestString("check_on_startup_if_CAD_enabled").get());
                c.check(flag && !flag->boolValue(), "the flag goes false" + at);
                c.equal(agent->sent[0]->acl() ? agent->sent[0]->acl()->count() : 0, uint64_t(1),
                        "the rest of the settings goes along" + at);
            }
        }

        // Fix with the real link: one listener, the service asked; a result of
        // the wrong kind is ignored; -5 shows the error once and the listener
        // goes; a later result shows nothing.
        (void)setPolicy(0);
        ZRef<TLAgentRPCClient> client = TLAgentRPCClient::create(nullptr, nullptr, false, nullptr, false, nullptr);
        auto message = [](const char* name, MObject* resultValue) {
            ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
            (void)dictionary->setObjectForKey(ZTestString(name).get(), ZTestString("msg").get());
            if (resultValue)
                (void)dictionary->setObjectForKey(resultValue, ZTestString("sasResult").get());
            return dictionary;
        };
        {
            ZRef<ZMutableDictionary> state = message("updateState", nullptr);
            (void)state->setIntegerForKey(2, ZTestString("connectionState").get());
            ZRef<ZMutableDictionary> values = ZMutableDictionary::dictionary();
            (void)values->setBoolForKey(true, ZTestString("check_on_startup_if_CAD_enabled").get());
            (void)state->setObjectForKey(values.get(), ZTestString("agentSettings").get());
            client->handleMessage(state.get());
        }
        ZRef<SettingsFrame> frame = SettingsFrame::make(client.get(), defaults.get());
        MessageBoxes boxes;
        boxes.answers = {6000};
        frame->checkCtrlAltDel();
        c.equal(boxes.texts.size(), size_t(1), "the question with the real link");
        c.equal(client->sasResultListeners.count(), size_t(1), "one listener after Fix");
        client->handleMessage(message("enableSAS", ZTestString("-5").get()).get());
        client->handleMessage(message("enableSAS", nullptr).get());
        c.equal(boxes.texts.size(), size_t(1), "results of the wrong kind show nothing");
        c.equal(client->sasResultListeners.count(), size_t(1), "and leave the listener");
        client->handleMessage(message("enableSAS", ZNumber::numberWithInt(-5).get()).get());
        c.check(boxes.texts.size() == 2 && boxes.texts[1] == "Failed to enable Ctrl+Alt+Del (error: -5).",
                "the error with its code");
        c.equal(client->sasResultListeners.count(), size_t(0), "the listener goes with the answer");
        client->handleMessage(message("enableSAS", ZNumber::numberWithInt(-5).get()).get());
        c.equal(boxes.texts.size(), size_t(2), "one answer per Fix");

        boxes.answers = {6000};
        frame->checkCtrlAltDel();
        client->handleMessage(message("enableSAS", ZNumber::numberWithInt(0).get()).get());
        c.equal(boxes.texts.size(), size_t(3), "success shows nothing");
        c.equal(client->sasResultListeners.count(), size_t(0), "and still removes the listener");
        frame.reset();
        client->stopSession();
    }),
              "");
}

// The real agent against the service's stand-in, restarted with the test's
// arguments.
class TLAgentFrameSettingsProcessTest : public AgentProcessFixture {
protected:
    // Ends the fixture's agent and starts one with the arguments; true once
    // the new one has checked in.
    bool restart(const std::vector<std::string>& arguments) {
        if (agent_test::endSession(*m_agent) != 0)
            return false;
        const size_t seen = m_service->output().size();
        m_agent = m_folder.start(m_session.display(), arguments, m_session.environment());
        return waitForAfter(*m_service, "\"updateState\"", seen);
    }
    // Reads the program's output until the text appears after the offset.
    bool waitForAfter(agent_test::Process& process, const std::string& text, size_t offset) {
        const double deadline = warden_test::monotonicNow() + kSeconds;
        while (process.output().find(text, offset) == std::string::npos) {
            if (warden_test::monotonicNow() > deadline)
                return false;
            (void)process.waitFor("\x01(never)", 0.2);
        }
        return true;
    }
    bool xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string output;
        return m_session.run(argv, output) == 0;
    }
    // The line of the accessible node with the role and name, "" for none.
    std::string node(const std::string& tree, const std::string& role, const std::string& name) {
        for (const std::string& line : nodes(tree, role)) {
            if (line.find("|" + role + "|" + name + "|") != std::string::npos)
                return line;
        }
        return std::string();
    }

    static constexpr const char* kConnected =
        "send {\"msg\": \"updateState\", \"connectionState\": 2, \"isRunning\": true, \"machineUID\": \"123 456 789\", "
        "\"machineName\": \"desk-7\", \"agentSettings\": {\"kTLAgentSettingTLP2\": true, \"enable_cloud_connections\": "
        "true, \"kTLAgentACL\": [\"ann@example.com\"], \"check_for_updates_automatically\": false, "
        "\"check_on_startup_if_CAD_enabled\": true}}";
};

// "--open:import": the import waits for the connected state, then the GTK
// file dialog takes a typed path; the file's settings and services reach the
// service, and the window says so.
TEST_F(TLAgentFrameSettingsProcessTest, ImportThroughTheFileDialog) {
    const std::string path = m_folder / "office.tlasettings";
    {
        ZRef<ZMutableDictionary> values = ZMutableDictionary::dictionary();
        (void)values->setObjectForKey(names({"zoe@example.com"}).get(), ZTestString("kTLAgentACL").get());
        (void)values->setBoolForKey(true, ZTestString("enableVNC").get());
        (void)values->setIntegerForKey(5901, ZTestString("vncPort").get());
        ZRef<TLASettingsManager> writer = TLASettingsManager::create();
        writer->setSettings(values.get());
        ASSERT_EQ(writer->exportToFile(ZTestString(path).get()), kZOK);
    }
    ASSERT_TRUE(restart({"--tray", "--forceShow", "--open:import"})) << m_agent->output() << m_service->output();
    std::string dialog;
    const double deadline = warden_test::monotonicNow() + kSeconds;
    while (dialog.empty() && warden_test::monotonicNow() < deadline) {
        ASSERT_TRUE(m_service->writeLine(kConnected));
        dialog = m_session.waitForWindow("Import settings", kResend);
    }
    ASSERT_FALSE(dialog.empty()) << m_agent->output();
    const size_t before = m_service->output().size();
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", dialog}));
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+l"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", path}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitForAfter(*m_service, "\"setServices\"", before)) << m_agent->output() << m_service->output();
    const std::string sent = m_service->output().substr(before);
    EXPECT_NE(sent.find("kTLAgentRPCMessageSetSettings"), std::string::npos) << sent;
    EXPECT_NE(sent.find("zoe@example.com"), std::string::npos) << sent;
    EXPECT_NE(sent.find("5901"), std::string::npos) << sent;
    const std::string tree = treeWith("label", "Import successful.");
    EXPECT_TRUE(hasNode(tree, "label", "Import successful.")) << tree;
}

// The Ctrl+Alt+Del offer at the first connected state: Fix asks the service,
// a result of the wrong kind is ignored, -5 shows the error; later states do
// not ask again.
TEST_F(TLAgentFrameSettingsProcessTest, CtrlAltDelOfferOncePerStart) {
    // The policy forbids services to generate the sequence (the agent reads
    // the test's machine registry).
    ASSERT_TRUE(ZFileManagerRegistry::manager()
                    ->setValueAtPath(ZNumber::numberWithUnsignedInt(0).get(),
                                     ZTestString(ZSASEmitter::kSoftwareSASGenerationPath).get())
                    .ok());
    std::string tree = sendUntilTreeWith(kConnected, "push button", "Fix");
    for (const char* button : {"Fix", "Skip", "Don't show again"})
        EXPECT_FALSE(node(tree, "push button", button).empty()) << button << tree;
    const size_t before = m_service->output().size();
    ASSERT_TRUE(click(node(tree, "push button", "Fix"))) << tree;
    ASSERT_TRUE(waitForAfter(*m_service, "\"enableSAS\"", before)) << m_agent->output() << m_service->output();
    ASSERT_TRUE(m_service->writeLine("send {\"msg\": \"enableSAS\", \"sasResult\": \"denied\"}"));
    ASSERT_TRUE(m_service->writeLine("send {\"msg\": \"enableSAS\", \"sasResult\": -5}"));
    tree = treeWith("label", "Failed to enable Ctrl+Alt+Del (error: -5).");
    ASSERT_TRUE(hasNode(tree, "label", "Failed to enable Ctrl+Alt+Del (error: -5).")) << tree << m_agent->output();
    EXPECT_TRUE(m_agent->waitFor("reply without a sasResult number, ignored", kSeconds)) << m_agent->output();
    ASSERT_TRUE(click(node(tree, "push button", "OK"))) << tree;
    // Two more connected states are shown; no second question.
    const size_t shown = m_agent->output().size();
    ASSERT_TRUE(m_service->writeLine(kConnected));
    ASSERT_TRUE(m_service->writeLine(kConnected));
    size_t states = 0;
    const double deadline = warden_test::monotonicNow() + kSeconds;
    while (states < 2 && warden_test::monotonicNow() < deadline) {
        (void)m_agent->waitFor("\x01(never)", 0.2);
        states = 0;
        for (size_t at = m_agent->output().find("agent state [2]", shown); at != std::string::npos;
             at = m_agent->output().find("agent state [2]", at + 1))
            ++states;
    }
    EXPECT_GE(states, 2u) << m_agent->output().substr(shown);
    size_t asked = 0;
    for (size_t at = m_agent->output().find("SAS policy value is"); at != std::string::npos;
         at = m_agent->output().find("SAS policy value is", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << "once per start";
}

// An elevated relaunch with "--skipsas" does not ask, whatever the policy.
TEST_F(TLAgentFrameSettingsProcessTest, ElevatedRelaunchSkipsTheOffer) {
    ASSERT_TRUE(ZFileManagerRegistry::manager()
                    ->setValueAtPath(ZNumber::numberWithUnsignedInt(0).get(),
                                     ZTestString(ZSASEmitter::kSoftwareSASGenerationPath).get())
                    .ok());
    ASSERT_TRUE(restart({"--tray", "--forceShow", "--elevated", "--skipsas"}))
        << m_agent->output() << m_service->output();
    const std::string tree = sendUntilTreeWith(kConnected, "label", "Ready for connection");
    ASSERT_TRUE(hasNode(tree, "label", "Ready for connection")) << tree << m_agent->output();
    EXPECT_TRUE(node(tree, "push button", "Fix").empty()) << tree;
    // One more state read from the log: whatever the first one logged came
    // before it.
    const size_t shown = m_agent->output().size();
    ASSERT_TRUE(m_service->writeLine(kConnected));
    ASSERT_TRUE(waitForAfter(*m_agent, "agent state [2]", shown)) << m_agent->output();
    EXPECT_FALSE(m_agent->saw("SAS policy value is")) << m_agent->output();
}

// "--open:users" in an administrator's agent opens the Trusted Users pane
// once the service has answered.
TEST_F(TLAgentFrameSettingsProcessTest, OpenUsersPaneFromTheCommandLine) {
    ASSERT_TRUE(restart({"--tray", "--open:users"})) << m_agent->output() << m_service->output();
    std::string pane;
    const double deadline = warden_test::monotonicNow() + kSeconds;
    while (pane.empty() && warden_test::monotonicNow() < deadline) {
        ASSERT_TRUE(m_service->writeLine(kConnected));
        pane = m_session.waitForWindow("Trusted Users", kResend);
    }
    EXPECT_FALSE(pane.empty()) << m_agent->output();
}

}  // namespace

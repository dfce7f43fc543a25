// The chat window and its controller on a private desktop with openbox
// (activation, iconify, stacking): the chat model over a recording link,
// fed the cloud's envelopes; the window found and read with xdotool and
// xprop; keys typed with xdotool.
#include <gtest/gtest.h>
#include <wx/dataview.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/srchctrl.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../App/Wx/ZWxAccessibleFocus.h"
#include "../../App/Wx/ZWxChildRun.h"
#include "../../App/Wx/ZWxTestPump.h"
#include "../TLChatTestSupport.h"
#include "Agent/App/Wx/MTLChatOpener.h"
#include "Agent/App/Wx/ZAgentAppX11.h"
#include "Agent/Settings/Wx/ZFakeServiceLink.h"
#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/Wx/DialogListModel.h"
#include "Agent/Chat/Wx/TLChatWindow.h"
#include "Agent/Chat/Wx/TLChatWindowController.h"
#include "Agent/Chat/Wx/TLDialogListController.h"
#include "Agent/Chat/Wx/TLMessageListController.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZGUISession.h"
#include "Support/ZLogCapture.h"
#include "Support/ZScreenPixels.h"

using namespace TLChatTestSupport;

namespace {

// The toolkit's attention request first runs the pending UI events of the
// active event loop; the child runs the toolkit without one, so it gets a
// loop that is never run.
struct MainLoopAccess {
    static void install() {
        static wxEventLoopBase* s_loop = new wxGUIEventLoop;
        if (!wxEventLoopBase::GetActive())
            wxEventLoopBase::SetActive(s_loop);
    }
};

// Records what the unread listeners are told.
class UnreadProbe : public ZObject {
public:
    void unread(bool hasUnread) { told.push_back(hasUnread); }
    std::vector<bool> told;
};

// The chat of three dialogs over a connected recording link: "c1" with
// Pat, "c2" with Sam, "c3" with a second Pat (same title as c1, another
// user), and the controller on it.
struct ChatScene {
    ZRef<ManualClock> clock = ManualClock::make();
    ZRef<FakeLink> link = ZMakeRef(new FakeLink);
    ZRef<TLChat> chat = TLChat::create(clock.get());
    ZRef<TLChatWindowController> controller;
    ZRef<UnreadProbe> unread = ZMakeRef(new UnreadProbe);
    int64_t nextUID = 100;

    ChatScene() {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        MainLoopAccess::install();
        controller = TLChatWindowController::create(link.get(), chat.get(), clock.get());
        controller->unreadListeners.add(ZSelector::createWithMethod(unread.get(), &UnreadProbe::unread));
        auto participant = [](const char* uid, const char* name) {
            return O(array({O(dict({{"uid", O(S(uid))}, {"name", O(S(name))}, {"machineuid", O(S("pc"))}}))}));
        };
        chat->didReceiveChatContent(
            dict({{"tag", O(S("iq"))},
                  {"content", O(array({O(dict({{"query", O(S("set-chats"))},
                                               {"selfuid", O(S("me"))},
                                               {"chats", O(array({O(dict({{"chatuid", O(S("c1"))},
                                                                          {"participants", participant("pat1", "Pat")}})),
                                                                  O(dict({{"chatuid", O(S("c2"))},
                                                                          {"participants", participant("sam", "Sam")}})),
                                                                  O(dict({{"chatuid", O(S("c3"))},
                                                                          {"participants", participant("pat2", "Pat")}}))}))}}))}))}})
                .get());
    }
    ~ChatScene() {
        controller->closeWindow();
        (void)ZWxPumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10.0);  // a window that stays is reported by the sanitizer
        controller->stop();
        chat->setCloudConnection(nullptr);
    }
    // One new message from the dialog's peer.
    void receive(const char* chatuid, const char* from) {
        ++nextUID;
        chat->didReceiveChatContent(
            envelope(chatuid, "message", array({message(nextUID, clock->now(), from, "hi")})).get());
    }
    void unreadCounts(std::initializer_list<std::pair<const char*, int64_t>> counts) {
        ZRef<ZMutableDictionary> values = ZMutableDictionary::dictionary();
        for (const auto& [id, count] : counts)
            (void)values->setObjectForKey(N(count).get(), S(id).get());
        chat->didReceiveChatContent(
            dict({{"tag", O(S("iq"))},
                  {"content", O(array({O(dict({{"query", O(S("set-unread-counts"))}, {"counts", O(values)}}))}))}})
                .get());
    }
    // Envelopes sent whose shape holds the text.
    int sentWith(const std::string& text) const {
        int count = 0;
        for (const std::string& s : shapes(link->sent))
            count += s.find(text) != std::string::npos;
        return count;
    }
    TLChatWindow* window() const { return controller->window(); }
    std::string activeID() const {
        ZRef<TLChatDialog> active = chat->activeDialog();
        return active ? ZTestText(active->dialogID().get()) : "";
    }
    int selectedIndex() const {
        return window() ? window()->dialogList()->model()->selectedIndex() : -2;
    }
    int rowOf(const char* id) const {
        ZRef<TLChatDialog> dialog = chat->dialogForID(S(id).get());
        return window() ? static_cast<int>(window()->dialogList()->model()->indexOfDialog(dialog.get())) : -2;
    }
    long unreadShown(const char* id) const {
        const int row = rowOf(id);
        if (row < 0)
            return -1;
        wxVariant value;
        window()->dialogList()->model()->GetValueByRow(value, static_cast<unsigned>(row), 0);
        return value[DialogListModel::kUnread].GetLong();
    }
};

class TLChatWindowControllerTest : public ::testing::Test {
protected:
    void start(int dpi = 96) { Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.dpi = dpi}); m_isStarted = true; }

    void runScene(const std::function<void(ZWxChecks&)>& body) {
        const std::string failures =
            ZRunWxChild(m_session.display(), body, 240.0,
                        {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                         {"LIBGL_ALWAYS_SOFTWARE", "1"},
                         {"NO_AT_BRIDGE", ""},
                         {"GTK_A11Y", ""},
                         {"DBUS_SESSION_BUS_ADDRESS", m_session.busAddress()}});
        EXPECT_EQ(failures, "");
    }

    // The one window titled so, waited for.
    std::string windowID(const std::string& title) {
        std::vector<std::string> windows;
        (void)ZWxPumpUntil([&] { return !(windows = m_session.windows(title)).empty(); }, 30.0);
        return windows.empty() ? std::string() : windows.front();
    }
    std::string tool(const std::vector<std::string>& argv) {
        std::string output;
        (void)m_session.run(argv, output);
        return output;
    }
    std::string activeWindow() {
        std::string output = tool({"/usr/bin/xdotool", "getactivewindow"});
        return output.substr(0, output.find('\n'));
    }
    // The window manager's and the client's view of the window.
    std::string properties(const std::string& window) {
        return tool({"/usr/bin/xprop", "-id", window, "-f", "WM_HINTS", "32i", ": flags $0\\n", "WM_HINTS"}) +
               tool({"/usr/bin/xprop", "-id", window, "_NET_WM_STATE", "WM_STATE"});
    }
    // The client's urgency hint (bit 8 of the hints' flags), or the window
    // manager's attention state that follows it.
    static bool isUrgent(const std::string& properties) {
        const size_t at = properties.find(": flags ");
        const long flags = at == std::string::npos ? 0 : std::strtol(properties.c_str() + at + 8, nullptr, 10);
        return (flags & 256) != 0 || properties.find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
    }
    static bool isIconic(const std::string& properties) {
        return properties.find("_NET_WM_STATE_HIDDEN") != std::string::npos ||
               properties.find("Iconic State") != std::string::npos;
    }
    // The window's top-left corner on the screen, as xwininfo reads it.
    std::string corner(const std::string& window) {
        const std::string info = tool({"/usr/bin/xwininfo", "-id", window});
        auto value = [&](const std::string& label) {
            const size_t at = info.find(label);
            return at == std::string::npos ? std::string("?")
                                           : info.substr(at + label.size(), info.find('\n', at) - at - label.size());
        };
        return value("Absolute upper-left X:") + "," + value("Absolute upper-left Y:");
    }
    // The corner once two readings in a row agree (up to 10 s): the place
    // the window manager has left the window at, not one it passes through.
    std::string settledCorner(const std::string& window) {
        std::string now = corner(window);
        (void)ZWxPumpUntil([&] {
            const std::string before = std::exchange(now, corner(window));
            return before == now;
        }, 10.0);
        return now;
    }
    // Whether the window manager stacks the first window (a decimal id, as
    // xdotool gives it) below the second (_NET_CLIENT_LIST_STACKING lists
    // them bottom first).
    bool isBelow(const std::string& lower, const std::string& upper) {
        const std::string list = tool({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        auto place = [&](const std::string& id) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx", std::strtoul(id.c_str(), nullptr, 10));
            for (size_t at = list.find(hex); at != std::string::npos; at = list.find(hex, at + 1)) {
                const size_t end = at + std::strlen(hex);
                if (end == list.size() || list[end] == ',' || list[end] == '\n')
                    return static_cast<long>(at);
            }
            return -1L;
        };
        const long lowerAt = place(lower), upperAt = place(upper);
        return lowerAt >= 0 && upperAt >= 0 && lowerAt < upperAt;
    }
    bool activate(ZWxChecks& c, const std::string& window) {
        std::string output;
        return c.check(m_session.run({"/usr/bin/xdotool", "windowactivate", "--sync", window}, output) == 0,
                       "xdotool activates " + window + ": " + output);
    }

    ZGUISession m_session;
    bool m_isStarted = false;
};

// A message with no window open: the window comes up in front on that
// dialog, restored, without taking the keyboard from the program the user
// types into; the dialog turns active and its read receipt goes out only
// when the user activates the window. Two dialogs of the same title: the
// message's own is selected.
TEST_F(TLChatWindowControllerTest, MessageOpensTheWindowWithoutTakingTheKeyboard) {
    start();
    runScene([&](ZWxChecks& c) {
        ChatScene scene;
        // Another program the user is working in.
        warden_test::Process other(m_session.withEnvironment({"/usr/bin/xmessage", "-title", "Other", "other program"}));
        const std::string otherID = windowID("Other");
        if (!c.check(!otherID.empty(), "the other program's window is on the desktop") || !activate(c, otherID))
            return;

        scene.receive("c3", "pat2");
        const std::string chatID = windowID("Chat");
        if (!c.check(!chatID.empty() && scene.window(), "the message opened \"Chat\""))
            return;
        std::string props;
        c.check(ZWxPumpUntil([&] { return isUrgent(props = properties(chatID)); }, 10.0),
                "the urgency hint is set: " + props);
        c.equal(scene.selectedIndex(), scene.rowOf("c3"), "the message's own dialog is selected");
        c.equal(scene.activeID(), std::string("c3"), "it is the chat's active dialog");
        c.check(!isIconic(props), "the window is not minimised: " + props);
        c.equal(activeWindow(), otherID, "the other window keeps the activation");
        std::string output;
        (void)m_session.run({"/usr/bin/xdotool", "type", "--delay", "20", "abc"}, output);
        ZWxPump();
        c.equal(scene.window()->messageList()->inputText()->GetValue().ToStdString(), std::string(),
                "keys typed meanwhile never reach the message field");
        c.equal(scene.sentWith("type:\"read\""), 0, "no read receipt before activation");
        c.equal(scene.sentWith("type:\"delivered\""), 1, "the message was receipted as delivered");
        ZRef<TLChatDialog> dialog = scene.chat->dialogForID(S("c3").get());
        c.check(!dialog->isActive(), "the dialog is not marked active yet");

        if (!activate(c, chatID))
            return;
        c.check(ZWxPumpUntil([&] { return scene.sentWith("type:\"read\"") == 1; }),
                "activation sends the read receipt");
        c.check(dialog->isActive(), "activation marks the dialog active");
    });
}

// A message while the window is minimised or behind another: the urgency
// hint (xprop), no move (xwininfo), no restore, no raise (the window
// manager's stacking list), the selection stays; activation clears the
// hint; with the window active on another dialog: nothing, and that row
// shows its count. Minimise and restore clear and set the active flag.
TEST_F(TLChatWindowControllerTest, MessagesWhileTheWindowIsOpen) {
    start();
    runScene([&](ZWxChecks& c) {
        ChatScene scene;
        scene.controller->showChatWindow();
        const std::string chatID = windowID("Chat");
        if (!c.check(!chatID.empty(), "showChatWindow opens \"Chat\"") || !activate(c, chatID))
            return;
        c.check(ZWxPumpUntil([&] { return scene.window()->IsActive(); }), "the window is active");
        scene.window()->selectDialog(scene.chat->dialogForID(S("c1").get()).get());
        ZRef<TLChatDialog> c1 = scene.chat->dialogForID(S("c1").get());
        c.check(c1->isActive(), "selecting in an active window marks the dialog active");

        // Active window, message for another dialog: nothing moves.
        scene.receive("c2", "sam");
        scene.unreadCounts({{"c2", 1}});
        ZWxPump();
        c.check(!isUrgent(properties(chatID)), "no urgency for an active window");
        c.equal(scene.selectedIndex(), scene.rowOf("c1"), "the selection stays");
        c.equal(scene.unreadShown("c2"), 1L, "the other row shows its count");

        // Minimised: the flag clears; a message asks for attention only.
        const int readBefore = scene.sentWith("type:\"read\"");
        // The corner before minimising: a minimised window keeps its place.
        const std::string minimisedCorner = settledCorner(chatID);
        scene.window()->Iconize(true);
        c.check(ZWxPumpUntil([&] { return isIconic(properties(chatID)); }), "the window is minimised");
        c.check(minimisedCorner.find('?') == std::string::npos, "xwininfo reads the corner: " + minimisedCorner);
        c.check(ZWxPumpUntil([&] { return !c1->isActive(); }), "minimising clears the active flag");
        scene.receive("c1", "pat1");
        c.check(ZWxPumpUntil([&] { return isUrgent(properties(chatID)); }), "urgency while minimised");
        c.check(isIconic(properties(chatID)), "the window stays minimised");
        c.equal(settledCorner(chatID), minimisedCorner, "the minimised window does not move");
        c.equal(scene.selectedIndex(), scene.rowOf("c1"), "the selection stays while minimised");
        c.equal(scene.sentWith("type:\"read\""), readBefore, "no read receipt while minimised");

        // Restored and activated: the flag and the receipt.
        scene.controller->showChatWindow();
        if (!activate(c, chatID))
            return;
        c.check(ZWxPumpUntil([&] { return c1->isActive() && scene.sentWith("type:\"read\"") > readBefore; }),
                "restoring sets the flag and sends the read receipt");
        std::string restored;
        c.check(ZWxPumpUntil([&] { return !isUrgent(restored = properties(chatID)); }),
                "the activated window no longer asks for attention: " + restored);

        // Behind another window: attention, no raise.
        auto* other = new wxFrame(nullptr, wxID_ANY, "Other", wxPoint(0, 0), wxSize(1900, 1000));
        other->Show();
        const std::string otherID = windowID("Other");
        if (!activate(c, otherID))
            return;
        c.check(ZWxPumpUntil([&] { return !scene.window()->IsActive() && !c1->isActive(); }),
                "the window is in the background");
        const std::string behindCorner = settledCorner(chatID);
        c.check(behindCorner.find('?') == std::string::npos, "xwininfo reads the corner: " + behindCorner);
        c.check(ZWxPumpUntil([&] { return isBelow(chatID, otherID); }), "the chat window is stacked below the other");
        scene.receive("c2", "sam");
        c.check(ZWxPumpUntil([&] { return isUrgent(properties(chatID)); }), "urgency while behind another");
        c.equal(activeWindow(), otherID, "the other window stays in front");
        c.check(isBelow(chatID, otherID), "the chat window stays below the other");
        c.equal(settledCorner(chatID), behindCorner, "the window behind does not move");
        c.check(!isIconic(properties(chatID)), "nor is it minimised");
        c.equal(scene.selectedIndex(), scene.rowOf("c1"), "the selection stays while behind");
        other->Destroy();
    });
}

// The close box ends the active dialog and a new window selects nothing;
// openChatForUser opens the user's own dialog, or nothing for an unknown
// user; the search field filters, and hiding the active dialog ends it;
// the unread listeners get every total.
TEST_F(TLChatWindowControllerTest, CloseOpenSearchAndUnread) {
    start();
    runScene([&](ZWxChecks& c) {
        ZLogCapture log;
        ZLogger::shared()->setMemoryOutputCapacity(100000);
        ChatScene scene;
        scene.unread->told.clear();
        scene.unreadCounts({{"c1", 2}});
        scene.unreadCounts({{"c1", 2}});
        scene.unreadCounts({{"c1", 0}});
        c.check(scene.unread->told == std::vector<bool>({true, true, false}),
                "one listener call per total, repeated values passed on");

        scene.controller->openChatForUser(S("nobody").get());
        c.check(log.text().find("can't find chat dialog for user [nobody].") != std::string::npos,
                "an unknown user is logged");
        c.check(scene.window() == nullptr, "and opens nothing");

        scene.controller->openChatForUser(S("pat2").get());
        if (!c.check(scene.window() != nullptr, "a known user opens the window"))
            return;
        const std::string chatID = windowID("Chat");
        if (!activate(c, chatID))
            return;
        c.equal(scene.activeID(), std::string("c3"), "on that user's dialog");
        c.equal(scene.selectedIndex(), scene.rowOf("c3"), "selected in the list");

        // Search: empty shows all; lower-case letters match any case.
        wxSearchCtrl* search = scene.window()->dialogList()->searchCtrl();
        const struct {
            const char* text;
            unsigned rows;
        } searches[] = {{"", 3}, {"sam", 1}, {"SAM", 1}, {"pAt", 2}, {"xyz", 0}, {"", 3}};
        for (const auto& s : searches) {
            search->SetValue(s.text);
            c.equal(scene.window()->dialogList()->model()->GetCount(), s.rows, std::string("rows for \"") + s.text + "\"");
        }
        search->SetValue("sam");  // hides the active c3
        c.equal(scene.selectedIndex(), -1, "no row selected");
        c.equal(scene.activeID(), std::string(), "the active dialog ended");
        c.check(scene.window()->messageList()->dialog() == nullptr, "the conversation shows none");
        search->SetValue("");
        c.equal(scene.selectedIndex(), -1, "clearing the search selects nothing");

        scene.window()->selectDialog(scene.chat->dialogForID(S("c2").get()).get());
        c.equal(scene.activeID(), std::string("c2"), "a selection by program");
        c.check(ZWxPumpUntil([&] { return !scene.window()->messageList()->webView()->IsBusy(); }), "page loaded");
        scene.window()->Close(/*force=*/false);
        ZWxPump();
        c.check(scene.window() == nullptr, "the close box destroys the window");
        c.equal(scene.activeID(), std::string(), "and ends the active dialog");
        scene.controller->showChatWindow();
        c.check(scene.window() && scene.selectedIndex() == -1, "a new window selects nothing");

        // The application hands chat openings to its controller.
        ZRef<ZObject> app = ZAgentAppX11::create();
        MTLChatOpener* opener = ZConformsTo<MTLChatOpener>(app.get());
        if (c.check(opener != nullptr, "the application opens chats")) {
            ZAgentAppX11* agentApp = ZConformsTo<ZAgentAppX11>(app.get());
            opener->openChatForUser(S("sam").get());  // no controller yet: nothing
            c.equal(scene.activeID(), std::string(), "without a controller nothing opens");
            agentApp->setChatWindowController(scene.controller.get());
            opener->openChatForUser(S("sam").get());
            c.equal(scene.activeID(), std::string("c2"), "with one the user's dialog opens");
            agentApp->setChatWindowController(nullptr);
        }
    });
}

// In the open window, a click on a row makes that dialog the active one
// (of the two titled "Pat", the one clicked) and the message field keeps
// the keyboard focus.
TEST_F(TLChatWindowControllerTest, ClickOnARowKeepsTheMessageFieldFocused) {
    start();
    runScene([&](ZWxChecks& c) {
        ChatScene scene;
        scene.controller->showChatWindow();
        const std::string chatID = windowID("Chat");
        if (!c.check(!chatID.empty(), "showChatWindow opens \"Chat\"") || !activate(c, chatID))
            return;
        c.check(ZWxPumpUntil([&] { return scene.window()->IsActive(); }), "the window is active");
        scene.window()->selectDialog(scene.chat->dialogForID(S("c2").get()).get());
        wxTextCtrl* field = scene.window()->messageList()->inputText();
        field->SetFocus();
        if (!c.check(ZWxPumpUntil([&] { return field->HasFocus(); }), "the message field has the focus"))
            return;
        for (const char* id : {"c3", "c1"}) {
            TLDialogListController* list = scene.window()->dialogList();
            const int row = scene.rowOf(id);
            wxRect rect;
            (void)ZWxPumpUntil([&] {
                rect = list->dataView()->GetItemRect(list->model()->itemAtRow(static_cast<unsigned>(row)));
                return rect.height > 0;
            });
            const wxPoint at =
                list->dataView()->ClientToScreen(rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2));
            std::string output;
            (void)c.check(m_session.run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(at.x),
                                         std::to_string(at.y), "click", "1"},
                                        output) == 0,
                          std::string("xdotool clicks ") + id + ": " + output);
            c.check(ZWxPumpUntil([&] { return scene.activeID() == id; }),
                    std::string("a click makes ") + id + " active, not " + scene.activeID());
            c.equal(scene.selectedIndex(), row, std::string(id) + ": its row is selected");
            ZWxPump();
            c.check(wxWindow::FindFocus() == field, std::string(id) + ": the message field keeps the focus");
            const ZWxAccessibleFocus focus = ZWxAccessibleFocus::read(m_session);
            c.check(focus.isOn("text", field->GetScreenRect()) && !focus.hasRole("table") && !focus.hasRole("tree"),
                    std::string(id) + ": the accessibility bus has the focus in the message field: " + focus.text);
        }
    });
}

// The chat fed through the real agent link by the service stand-in: a
// message with no window open brings up "Chat" on its own dialog (of two
// titled "Pat"), and its read receipt reaches the service only once the
// user activates the window.
TEST_F(TLChatWindowControllerTest, MessageThroughTheServiceLink) {
    start();
    ZRegistryTestRoots roots;
    ZFakeServiceLink service;
    std::string why;
    ASSERT_TRUE(service.start(why)) << why;
    runScene([&](ZWxChecks& c) {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        MainLoopAccess::install();
        ZRef<TLAgentRPCClient> link = service.connect();
        if (!c.check(link.get() != nullptr, "the link checks in"))
            return;
        ZRef<ManualClock> clock = ManualClock::make();
        ZRef<TLChat> chat = TLChat::create(clock.get());
        chat->setCloudConnection(link.get());
        ZRef<TLChatWindowController> controller = TLChatWindowController::create(link.get(), chat.get(), clock.get());
        service.mark();
        c.check(service.send(R"({"msg": "updateState", "connectionState": 2, "services": []})"), "state sent");
        c.check(service.said("get-chats"), "once connected the chat asks for its dialogs");
        const std::string pat = R"([{"uid": "pat1", "name": "Pat", "machineuid": "pc"}])";
        const std::string pat2 = R"([{"uid": "pat2", "name": "Pat", "machineuid": "pc"}])";
        c.check(service.send(R"({"msg": "chatMessage", "tag": "iq", "content": [{"query": "set-chats", "selfuid": "me", )"
                             R"("chats": [{"chatuid": "c1", "participants": )" + pat +
                             R"(}, {"chatuid": "c3", "participants": )" + pat2 + "}]}]}"),
                "dialogs sent");
        c.check(ZWxPumpUntil([&] { return chat->dialogForID(S("c3").get()) != nullptr; }), "the chat has the dialogs");
        c.check(controller->window() == nullptr, "no window yet");

        service.mark();
        c.check(service.send(R"({"msg": "chatMessage", "chatuid": "c3", "tag": "message", "content": [{"uid": 101, )"
                             R"("ts": {"$date": "2025-01-01T00:00:00"}, "from": "pat2", "username": "pat2", )"
                             R"("body": "hi", "status": 0}]})"),
                "message sent");
        std::vector<std::string> windows;
        (void)ZWxPumpUntil([&] { return !(windows = m_session.windows("Chat")).empty(); }, 30.0);
        if (!c.check(!windows.empty() && controller->window(), "the message opened \"Chat\""))
            return;
        TLDialogListController* list = controller->window()->dialogList();
        ZRef<TLChatDialog> c3 = chat->dialogForID(S("c3").get());
        c.equal(list->model()->selectedIndex(), static_cast<int>(list->model()->indexOfDialog(c3.get())),
                "the message's own dialog is selected");
        c.check(service.said(R"("type": "delivered", "uids": [101])"), "the delivery receipt reaches the service");
        c.check(!service.said(R"("type": "read")", 1.0), "no read receipt before the user activates the window");

        if (!activate(c, windows.front()))
            return;
        c.check(service.said(R"("chatuid": "c3", "content": [{"type": "read", "uids": [101]}])"),
                "activation sends the message's read receipt to the service");

        controller->closeWindow();
        (void)ZWxPumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10.0);
        controller->stop();
        chat->setCloudConnection(nullptr);
        service.stop();
    });
}

// Minimum and opening size and the left column, at 96 and 120 dpi: as the
// toolkit has them, as xwininfo reads them from the X server (the size
// hints, and a shrink the window manager stops at the minimum), and the
// left column's edge in a screenshot at the place xwininfo gives.
TEST_F(TLChatWindowControllerTest, GeometryFollowsTheDPI) {
    for (const int dpi : {96, 120}) {
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = dpi});
        const std::string failures = ZRunWxChild(
            session.display(),
            [&](ZWxChecks& c) {
                ChatScene scene;
                scene.controller->showChatWindow();
                TLChatWindow* window = scene.window();
                const int minWidth = 640 * dpi / 96, minHeight = 480 * dpi / 96;
                c.equal(window->GetMinSize().x, minWidth, "minimum width");
                c.equal(window->GetMinSize().y, minHeight, "minimum height");
                c.equal(window->leftColumn()->GetSize().x, 200 * dpi / 96 + 1, "left column");
                c.check(window->GetSize().x >= minWidth && window->GetSize().y >= minHeight,
                        "the window opens no smaller than its minimum");

                // What the X server and the window manager hold: the client
                // window's size hints and geometry (xwininfo) and the frame
                // round it (_NET_FRAME_EXTENTS). The window is shown where it
                // was placed, at its minimum, before the toolkit learns the
                // frame's size; the frame is then added round it, so the
                // minimum stays the content's own and a shrink to 100 x 100
                // stops at it.
                std::vector<std::string> windows;
                (void)ZWxPumpUntil([&] { return !(windows = session.windows("Chat")).empty(); }, 30.0);
                if (!c.check(!windows.empty(), "\"Chat\" is on the desktop"))
                    return;
                auto tool = [&](const std::vector<std::string>& argv) {
                    std::string output;
                    (void)session.run(argv, output);
                    return output;
                };
                auto number = [](const std::string& text, const std::string& label, int index = 0) {
                    size_t at = text.find(label);
                    if (at == std::string::npos)
                        return -1;
                    at += label.size();
                    for (int i = 0; i < index; ++i) {
                        at = text.find(',', at);
                        if (at == std::string::npos)
                            return -1;
                        at += 1;
                    }
                    return std::atoi(text.c_str() + at);
                };
                const std::string extents =
                    tool({"/usr/bin/xprop", "-id", windows.front(), "_NET_FRAME_EXTENTS"});
                const std::string label = "_NET_FRAME_EXTENTS(CARDINAL) = ";
                const int frameWidth = number(extents, label, 0) + number(extents, label, 1);
                const int frameHeight = number(extents, label, 2) + number(extents, label, 3);
                c.check(frameWidth >= 0 && frameHeight >= 0, "the window manager frames the window: " + extents);
                const std::string minimum = std::to_string(minWidth) + " by " + std::to_string(minHeight);
                // The toolkit learns the frame's size from the window manager
                // after the window shows, and sets the hints again then.
                std::string hints;
                const bool isMinimumShown = ZWxPumpUntil([&] {
                    hints = tool({"/usr/bin/xwininfo", "-id", windows.front(), "-size"});
                    return hints.find("Program supplied minimum size: " + minimum) != std::string::npos;
                }, 20.0);
                c.check(isMinimumShown, "xwininfo shows the minimum " + std::to_string(minWidth) + " x " +
                                            std::to_string(minHeight) + " inside the frame (" + extents + "): " + hints);
                auto xwininfo = [&] { return tool({"/usr/bin/xwininfo", "-id", windows.front()}); };
                std::string info = xwininfo();
                c.check(number(info, "Width: ") >= minWidth && number(info, "Height: ") >= minHeight,
                        "xwininfo: the window opens no smaller than its minimum: " + info);
                std::string output;
                (void)c.check(session.run({"/usr/bin/xdotool", "windowsize", windows.front(), "100", "100"}, output) == 0,
                              "xdotool asks for 100 x 100: " + output);
                c.check(ZWxPumpUntil([&] {
                            info = xwininfo();
                            return number(info, "Width: ") == minWidth && number(info, "Height: ") == minHeight;
                        }),
                        "xwininfo: a shrink stops at the minimum: " + info);

                // The left column: the list and, in its last pixel column, a
                // grey line; the conversation starts right of it.
                const int x = number(info, "Absolute upper-left X: "), y = number(info, "Absolute upper-left Y: ");
                const int column = 200 * dpi / 96 + 1;
                const int below = y + 400 * dpi / 96;  // under the three rows, above the window's foot
                ZScreenPixels pixels;
                const size_t list = pixels.point(x + column - 2, below);
                const size_t line = pixels.point(x + column - 1, below);
                const size_t right = pixels.point(x + column, below);
                ZWxPump();
                if (!c.check(pixels.shoot(session, session.folder() / "geometry.png"), pixels.error()))
                    return;
                c.equal(pixels.at(line), std::string("226,226,226"),
                        "the left column's last pixel column (x " + std::to_string(column - 1) + ") is its grey line");
                c.check(pixels.at(list) != "226,226,226" && pixels.at(right) != "226,226,226",
                        "the list left of the line and the conversation right of it: " + pixels.at(list) + " " +
                            pixels.at(right));
            },
            240.0,
            {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
             {"LIBGL_ALWAYS_SOFTWARE", "1"},
             {"NO_AT_BRIDGE", ""},
             {"GTK_A11Y", ""},
             {"DBUS_SESSION_BUS_ADDRESS", session.busAddress()}});
        EXPECT_EQ(failures, "") << dpi << " dpi";
    }
}

}  // namespace

// Every window and dialog of the agent as a user sees it, on a private
// desktop with a window manager (and a tray for the tray menu) at 96 and at
// 144 dpi: the main window in its states, the tray menu, the settings panes
// and their tabs, the editors they open, the access code, About, the message
// box, the active connections, the consent prompt and the chat. For each:
// centred (or beside the tray icon) where it should be, every control inside
// the client area and of some size, every label's text within its control;
// and a picture of it, kept in a folder under the build directory (named in
// the test's output) for a reviewer to look at.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/control.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/timer.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLAgentFrameTestSupport.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLConnectionDialog.h"
#include "Agent/App/Wx/TLMessageDialog.h"
#include "Agent/App/Wx/TLRequestDialog.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxLayoutChecks.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "Agent/Chat/Wx/TLChatWindow.h"
#include "Agent/Chat/Wx/TLChatWindowController.h"
#include "Agent/Chat/Wx/TLMessageListController.h"
#include "Agent/Settings/Wx/TLGSEditor.h"
#include "Agent/Settings/Wx/TLPasswordEditor.h"
#include "Agent/Settings/Wx/TLProtocolsDialog.h"
#include "Agent/Settings/Wx/TLStringRequester.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Support/ZScreenPixels.h"

namespace {

using namespace frame_test;

// Where the pictures of one DPI go.
std::filesystem::path pictureFolder(int dpi) {
#ifdef TELVANE_TEST_ARTEFACTS_DIR
    std::filesystem::path root = TELVANE_TEST_ARTEFACTS_DIR;
#else
    std::filesystem::path root = std::filesystem::current_path() / "test-artefacts";
#endif
    return root / "windows-on-screen" / (std::to_string(dpi) + "dpi");
}

enum class Place { kCentred, kAnywhere, kBottomRight };

// A popup menu as GTK shows it: the toolkit pops a wxMenu up as a GtkMenu in
// a popup window of its own, for which no wx window stands, so its items and
// their labels are read through GTK. GTK is loaded with the toolkit; its
// functions are found at run time, as the agent finds the few it calls.
class ZGtkMenuOnScreen {
public:
    struct Item {
        std::string text;  // the label's text, "" for a separator
        wxRect rect;       // on the screen
        wxSize textSize;   // the extent of the label's text, in pixels
        wxRect labelRect;  // the label on the screen
    };

    explicit ZGtkMenuOnScreen(void* gtkMenu) : m_menu(gtkMenu) {}

    bool isReadable() const {
        return m_menu && m_toplevel && m_isMapped && m_window && m_origin && m_width && m_height && m_translate &&
               m_children && m_freeList && m_isA && m_labelType && m_labelText && m_labelLayout && m_pixelSize &&
               m_isVisible && m_containerType && m_popdown;
    }
    // The popup on the screen; an empty rectangle while it is not mapped.
    wxRect rect() const {
        void* popup = isReadable() ? m_toplevel(m_menu) : nullptr;
        int x = 0, y = 0;
        if (!popup || !m_isMapped(popup) || !m_window(popup) || !m_origin(m_window(popup), &x, &y))
            return wxRect();
        return wxRect(x, y, m_width(popup), m_height(popup));
    }
    // Every shown item, in the menu's order.
    std::vector<Item> items() const {
        std::vector<Item> list;
        const wxRect popupRect = rect();
        if (popupRect.IsEmpty())
            return list;
        void* popup = m_toplevel(m_menu);
        auto onScreen = [&](void* widget) {
            int x = 0, y = 0;
            if (!m_translate(widget, popup, 0, 0, &x, &y))
                return wxRect();
            return wxRect(popupRect.x + x, popupRect.y + y, m_width(widget), m_height(widget));
        };
        for (void* item : children(m_menu)) {
            if (!m_isVisible(item))
                continue;
            Item entry{std::string(), onScreen(item), wxSize(), wxRect()};
            // The label somewhere inside the item.
            std::vector<void*> pending = children(item);
            while (!pending.empty()) {
                void* widget = pending.back();
                pending.pop_back();
                if (!m_isVisible(widget))
                    continue;
                if (m_isA(widget, m_labelType())) {
                    const char* text = m_labelText(widget);
                    entry.text = text ? text : "";
                    int width = 0, height = 0;
                    m_pixelSize(m_labelLayout(widget), &width, &height);
                    entry.textSize = wxSize(width, height);
                    entry.labelRect = onScreen(widget);
                    break;
                }
                for (void* child : children(widget))
                    pending.push_back(child);
            }
            list.push_back(entry);
        }
        return list;
    }
    void popDown() const {
        if (isReadable())
            m_popdown(m_menu);
    }

private:
    struct ListNode {
        void* data;
        ListNode* next;
        ListNode* prev;
    };
    template <typename F>
    static F find(const char* name) {
        return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    }
    std::vector<void*> children(void* widget) const {
        std::vector<void*> list;
        if (!m_isA(widget, m_containerType()))
            return list;
        ListNode* head = m_children(widget);
        for (ListNode* node = head; node; node = node->next)
            list.push_back(node->data);
        m_freeList(head);
        return list;
    }

    void* m_menu;
    void* (*m_toplevel)(void*) = find<void* (*)(void*)>("gtk_widget_get_toplevel");
    int (*m_isMapped)(void*) = find<int (*)(void*)>("gtk_widget_get_mapped");
    int (*m_isVisible)(void*) = find<int (*)(void*)>("gtk_widget_get_visible");
    void* (*m_window)(void*) = find<void* (*)(void*)>("gtk_widget_get_window");
    int (*m_origin)(void*, int*, int*) = find<int (*)(void*, int*, int*)>("gdk_window_get_origin");
    int (*m_width)(void*) = find<int (*)(void*)>("gtk_widget_get_allocated_width");
    int (*m_height)(void*) = find<int (*)(void*)>("gtk_widget_get_allocated_height");
    int (*m_translate)(void*, void*, int, int, int*, int*) =
        find<int (*)(void*, void*, int, int, int*, int*)>("gtk_widget_translate_coordinates");
    ListNode* (*m_children)(void*) = find<ListNode* (*)(void*)>("gtk_container_get_children");
    void (*m_freeList)(ListNode*) = find<void (*)(ListNode*)>("g_list_free");
    int (*m_isA)(void*, size_t) = find<int (*)(void*, size_t)>("g_type_check_instance_is_a");
    size_t (*m_labelType)() = find<size_t (*)()>("gtk_label_get_type");
    size_t (*m_containerType)() = find<size_t (*)()>("gtk_container_get_type");
    const char* (*m_labelText)(void*) = find<const char* (*)(void*)>("gtk_label_get_text");
    void* (*m_labelLayout)(void*) = find<void* (*)(void*)>("gtk_label_get_layout");
    void (*m_pixelSize)(void*, int*, int*) = find<void (*)(void*, int*, int*)>("pango_layout_get_pixel_size");
    void (*m_popdown)(void*) = find<void (*)(void*)>("gtk_menu_popdown");
};

// Runs the step on the toolkit's timer until it answers true.
class ZWxRepeat : public wxTimer {
public:
    explicit ZWxRepeat(std::function<bool()> step) : m_step(std::move(step)) {}
    void Notify() override {
        if (m_step())
            Stop();
    }

private:
    std::function<bool()> m_step;
};

// Where the tray (trayer's panel, the shown window of its class) is on the
// screen; an empty rectangle when it is not there.
wxRect trayRect(const ZGUISession& session) {
    std::string output;
    if (session.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "trayer"}, output) != 0)
        return wxRect();
    std::istringstream ids(output);
    std::string id;
    while (std::getline(ids, id)) {
        std::string geometry;
        if (id.empty() || session.run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, geometry) != 0)
            continue;
        auto value = [&geometry](const std::string& key) {
            const size_t at = geometry.find(key);
            return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size());
        };
        const wxRect rect(value("X="), value("Y="), value("WIDTH="), value("HEIGHT="));
        if (rect.width > 10 && rect.height > 10)
            return rect;
    }
    return wxRect();
}

// Looks at windows once they are on screen: where they are, what their
// controls show, and a picture of each.
class Viewer {
public:
    Viewer(const ZGUISession& session, ZWxChecks& checks, std::filesystem::path folder, int dpi)
        : m_session(session), m_checks(checks), m_folder(std::move(folder)), m_dpi(dpi) {}

    // The window with its current title: waits until the server shows it
    // (where it should be), then checks it and photographs it as name.png.
    wxRect look(wxTopLevelWindow* window, const std::string& name, Place place = Place::kCentred) {
        const std::string title = window->GetTitle().ToStdString(wxConvUTF8);
        // A window over a shown one is centred on it; others on the screen.
        wxWindow* parent = window->GetParent();
        const wxRect area = place == Place::kCentred && parent && parent->IsShown() ? parent->GetScreenRect()
                                                                                   : wxDisplay(0u).GetClientArea();
        wxRect shown;
        auto isPlaced = [&] {
            shown = ZWxMappedRect(m_session, title);
            if (shown.width <= 0)
                return false;
            // The title bar of the window manager's frame, which grows with
            // the DPI, may push the client area down by half its height.
            if (place == Place::kCentred)
                return ZWxIsRectCentredIn(shown, area, 24 * m_dpi / 96);
            if (place == Place::kBottomRight)
                return shown.GetRight() <= area.GetRight() && shown.GetBottom() <= area.GetBottom() &&
                       shown.GetRight() > area.GetRight() - 30 && shown.GetBottom() > area.GetBottom() - 30;
            return true;
        };
        const bool isPlacedRight = ZWxPumpUntil(isPlaced, 15.0);
        m_checks.check(isPlacedRight, name + (place == Place::kCentred      ? " centred in "
                                              : place == Place::kBottomRight ? " in the corner of "
                                                                             : " shown in ") +
                                          ZWxRectText(area) + ", shown at " + ZWxRectText(shown));
        // The layout that follows the window manager's sizing has run: once
        // shown, GTK may measure a row again and the window lays it out anew
        // a moment later, so what still holds after a few seconds counts.
        ZWxPump(20);
        std::string problems;
        (void)ZWxPumpUntil(
            [&] {
                problems = ZWxLayoutProblems(window, name + " at " + std::to_string(m_dpi) + " dpi");
                return problems.empty();
            },
            5.0);
        m_checks.check(problems.empty(), problems);
        photograph(shown, name);
        return shown;
    }

    // The client area and the window manager's title bar above it.
    void photograph(const wxRect& client, const std::string& name) {
        if (client.width <= 0)
            return;
        const int bar = 30 * m_dpi / 96;
        const wxRect frame(client.x - 2, std::max(0, client.y - bar), client.width + 4,
                           client.height + (client.y - std::max(0, client.y - bar)) + 2);
        std::string output;
        const std::string path = (m_folder / (name + ".png")).string();
        const std::string crop = std::to_string(frame.width) + "x" + std::to_string(frame.height) + "+" +
                                 std::to_string(frame.x) + "+" + std::to_string(frame.y);
        m_checks.check(m_session.run({"/usr/bin/import", "-display", m_session.display(), "-window", "root", "-crop",
                                      crop, "+repage", path},
                                     output) == 0,
                       "picture of " + name + ": " + output);
    }

    // The area as it is on the screen, as name.png.
    void photographArea(const wxRect& area, const std::string& name) {
        std::string output;
        const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                                 std::to_string(area.x) + "+" + std::to_string(area.y);
        m_checks.check(m_session.run({"/usr/bin/import", "-display", m_session.display(), "-window", "root", "-crop",
                                      crop, "+repage", (m_folder / (name + ".png")).string()},
                                     output) == 0,
                       "picture of " + name + ": " + output);
    }

    // The tray menu, popped up by a right click on the tray icon as a user
    // does: beside the icon, every item inside the menu and of some size,
    // every label's text within its item; photographed with the tray.
    // While the menu is up the toolkit runs a loop of its own, where only
    // timers reach the test: the menu is looked at from a timer, then
    // closed.
    void lookAtTrayMenu(TLAgentFrame* frame, const std::string& name) {
        // A tray at the screen's foot, where the agent's icon goes (its
        // panel shows once the icon is in it), for this look only.
        warden_test::Process trayer(m_session.withEnvironment(
            {"/usr/bin/trayer", "--edge", "bottom", "--height", "40", "--widthtype", "request", "--SetDockType", "true"}));
        if (!m_checks.check(trayer.isStarted(), "trayer starts"))
            return;
        const wxRect screen = wxDisplay(0u).GetGeometry();
        wxRect tray;
        bool isLookedAt = false;
        ZWxRepeat watcher([&] {
            if (isLookedAt || !frame->trayMenu())
                return isLookedAt;
            ZGtkMenuOnScreen menu(frame->trayMenu()->m_menu);
            const wxRect shown = menu.rect();
            if (shown.IsEmpty())
                return false;
            isLookedAt = true;
            checkMenu(menu, shown, tray, screen, name);
            menu.popDown();
            return true;
        });
        watcher.Start(100);
        // The icon may still be on its way into the tray: the click is
        // repeated until the menu shows.
        double clicked = 0;
        const bool isShown = ZWxPumpUntil(
            [&] {
                const double now = warden_test::monotonicNow();
                if (isLookedAt || now - clicked < 3.0)
                    return isLookedAt;
                tray = trayRect(m_session);
                std::string output;
                if (!tray.IsEmpty() && frame->isTrayIconInstalled() &&
                    m_session.run({"/usr/bin/xdotool", "mousemove", std::to_string(tray.x + tray.width / 2),
                                   std::to_string(tray.y + tray.height / 2), "click", "3"},
                                  output) == 0)
                    clicked = now;
                return false;
            },
            60.0);
        watcher.Stop();
        m_checks.check(isShown, name + " pops up on a right click on the tray icon (tray at " + ZWxRectText(tray) +
                                    ")");
        m_checks.check(ZWxPumpUntil(
                           [&] {
                               return !frame->trayMenu() ||
                                      ZGtkMenuOnScreen(frame->trayMenu()->m_menu).rect().IsEmpty();
                           },
                           10.0),
                       name + " goes");
        trayer.signal(SIGTERM);
        (void)trayer.waitForExit(10.0);  // killed by its destructor when it does not end
    }

    void checkMenu(const ZGtkMenuOnScreen& menu, const wxRect& shown, const wxRect& tray, const wxRect& screen,
                   const std::string& name) {
        if (!m_checks.check(menu.isReadable(), name + ": GTK's functions are found"))
            return;
        // The menu grows from the icon into the screen: it touches the tray's
        // panel at the screen's foot and lies over it sideways.
        m_checks.check(screen.Contains(shown) && shown.GetBottom() >= tray.y - 2 &&
                           shown.GetBottom() <= tray.GetBottom() && shown.x < tray.GetRight() &&
                           shown.GetRight() > tray.x,
                       name + " beside the tray icon (tray at " + ZWxRectText(tray) + "), shown at " +
                           ZWxRectText(shown));
        std::vector<std::string> texts;
        for (const ZGtkMenuOnScreen::Item& item : menu.items()) {
            texts.push_back(item.text);
            const std::string what = name + " at " + std::to_string(m_dpi) + " dpi: item \"" + item.text + "\" at " +
                                     ZWxRectText(item.rect);
            m_checks.check(!item.rect.IsEmpty(), what + " has no size");
            m_checks.check(shown.Contains(item.rect), what + " is outside the menu " + ZWxRectText(shown));
            if (item.text.empty())
                continue;
            m_checks.check(item.rect.Contains(item.labelRect), what + ": its label at " + ZWxRectText(item.labelRect) +
                                                                   " is outside it");
            m_checks.check(item.textSize.x > 0 && item.textSize.x <= item.labelRect.width &&
                               item.textSize.y <= item.labelRect.height,
                           what + ": its label " + ZWxRectText(item.labelRect) + " is smaller than its text (" +
                               std::to_string(item.textSize.x) + "x" + std::to_string(item.textSize.y) + ")");
        }
        const std::vector<std::string> expected = {"Show Window", "Show Chat", "Turn Agent Off", "",
                                                   "Leave Feedback...", "Quit"};
        std::string got;
        for (const std::string& text : texts)
            got += "[" + text + "]";
        m_checks.check(texts == expected, name + " shows its entries and a separator: " + got);
        wxRect area = shown.Union(tray);
        area.Inflate(4 * m_dpi / 96);
        photographArea(area.Intersect(screen), name);
    }

    // Runs the dialog modally; the step runs once it is on screen, then the
    // dialog ends with Cancel.
    int runModal(wxDialog* dialog, const std::function<void(wxDialog*)>& step) {
        wxTheApp->CallAfter([dialog, step] {
            step(dialog);
            if (dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        });
        return dialog->ShowModal();
    }

    // The controls draw text: pixels in the middle of each that stand out
    // from its face, as the screen shows it (a label the toolkit had no
    // room for is not drawn at all).
    void checkInk(const std::vector<wxWindow*>& controls, const std::string& name) {
        ZScreenPixels pixels;
        std::vector<size_t> boxes;
        for (wxWindow* control : controls) {
            const wxRect rect = control->GetScreenRect();
            boxes.push_back(pixels.box(rect.x + rect.width / 4, rect.y + rect.height / 4, rect.width / 2,
                                       rect.height / 2));
        }
        if (!m_checks.check(pixels.shoot(m_session, (m_folder / (name + "-screen.png")).string()), pixels.error()))
            return;
        for (size_t i = 0; i < controls.size(); ++i) {
            // Text stands out from the button's face, enabled or not.
            int darkest = 3 * 255;
            int lightest = 0;
            for (const ZScreenPixels::RGB& rgb : pixels.pixels(boxes[i])) {
                if (rgb[0] < 0)
                    continue;
                darkest = std::min(darkest, rgb[0] + rgb[1] + rgb[2]);
                lightest = std::max(lightest, rgb[0] + rgb[1] + rgb[2]);
            }
            m_checks.check(lightest - darkest > 3 * 50, name + ": \"" + wxControl::RemoveMnemonics(controls[i]->GetLabel()).ToStdString() +
                                         "\" is drawn");
        }
        std::error_code ignored;
        std::filesystem::remove(m_folder / (name + "-screen.png"), ignored);
    }

    const std::filesystem::path& folder() const { return m_folder; }

private:
    const ZGUISession& m_session;
    ZWxChecks& m_checks;
    std::filesystem::path m_folder;
    int m_dpi;
};

// The active connections window in session "7", opening no chat.
class ConnectionWindow : public TLConnectionDialog {
public:
    explicit ConnectionWindow(MTLAgent* agent) : TLConnectionDialog(agent) {}

protected:
    ZRef<ZString> ownSessionID() const override { return ZTestString("7"); }
    void openChatForUser(const ZString*) override {}
};

// The link of the active connections window: two clients with every action.
class ClientsAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "ClientsAgent";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ClientsAgent, TLStubAgent>(this, name); }
    ZRef<ZArray> remoteClients() override {
        ZRef<ZMutableArray> list = ZMutableArray::array();
        for (const char* name : {"Ann & Bob", "Carol"}) {
            ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
            auto put = [&record](const char* key, ZObject* value) {
                (void)record->setObjectForKey(value, ZTestString(key).get());
            };
            put("sessionID", ZTestString(name).get());
            put("systemSessionID", ZTestString("7").get());
            put("serviceType", ZTestString("tlp").get());
            put("name", ZTestString(name).get());
            put("machineuid", ZTestString("123 456 789").get());
            put("userID", ZTestString("u1").get());
            put("availableActions",
                names({"chat", "disconnect", "enable_sound", "enable_printer", "switch_to_observe"}).get());
            (void)list->addObject(record.get());
        }
        return list;
    }
};

void lookAtEverything(const ZGUISession& session, ZWxChecks& c, int dpi) {
    Viewer viewer(session, c, pictureFolder(dpi), dpi);

    // The main window in its states; it is centred when it is made.
    ZRef<ScriptedAgent> agent = readyAgent(2);
    agent->setObject("permissions", nullptr);
    ZRef<ZMutableDictionary> permissions = ZMutableDictionary::dictionary();
    for (const char* key : {"system_reporting", "system_actions"})
        (void)permissions->setBoolForKey(true, ZTestString(key).get());
    agent->setObject("permissions", permissions.get());
    agent->name = ZTestString("R&D lab");
    ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
    ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
    frame->scriptedAddresses = "192.168.1.20";
    frame->Show();
    viewer.look(frame.get(), "main-ready");
    c.equal(text(frame->atriumText()), std::string("reports & monitoring, actions"), "the Atrium row shows the \"&\"");
    c.equal(text(frame->computerNameText()), std::string("R&D lab"), "the name shows the \"&\"");
    const struct {
        int32_t state;
        const char* name;
    } states[] = {{11, "main-waiting"}, {1, "main-connecting"}, {12, "main-direct-only"}, {4, "main-server-error"},
                  {3, "main-update-required"}, {10, "main-turned-off"}};
    for (const auto& state : states) {
        agent->state = state.state;
        frame->agentDidUpdateState(agent.get());
        viewer.look(frame.get(), state.name, Place::kAnywhere);
    }
    agent->state = 2;
    frame->agentDidUpdateState(agent.get());

    // The tray menu, from the icon in the tray at the screen's foot.
    viewer.lookAtTrayMenu(frame.get(), "tray-menu");

    // The panes, through the window's own openers (centred on the window,
    // which is centred on the screen).
    auto paneRun = [&](const std::string& name, const std::function<void(wxDialog*)>& extra = nullptr) {
        frame->modal = [&viewer, name, extra](wxDialog* pane) {
            return viewer.runModal(pane, [&viewer, name, extra](wxDialog* shown) {
                viewer.look(shown, name);
                if (extra)
                    extra(shown);
            });
        };
    };
    paneRun("access-code-custom");
    frame->openAccessCodePane();
    agent->record->accessCode().mode = 0;  // with its expiration row
    paneRun("access-code-generated");
    frame->openAccessCodePane();
    paneRun("computer-name");
    frame->openComputerNamePane();
    // The list's "+" and "-" say what they do.
    auto signsDrawn = [&viewer, &c](wxDialog* pane, const std::string& name) {
        std::vector<wxWindow*> signs;
        for (wxButton* button : ZWxChildren<wxButton>(pane))
            if (button->GetLabel() == "+" || button->GetLabel() == "-")
                signs.push_back(button);
        c.equal(signs.size(), size_t(2), name + ": a \"+\" and a \"-\" button");
        viewer.checkInk(signs, name);
    };
    paneRun("trusted-users", [&signsDrawn](wxDialog* pane) { signsDrawn(pane, "trusted-users"); });
    frame->openUsersPane();
    paneRun("atrium");
    frame->openAtriumPane();
    paneRun("cloud-connections");
    frame->openServicesPane();
    paneRun("direct-connections", [&signsDrawn](wxDialog* pane) { signsDrawn(pane, "direct-connections"); });
    frame->openDirectPane();
    paneRun("settings", [&viewer](wxDialog* pane) {
        std::vector<wxNotebook*> books = ZWxChildren<wxNotebook>(pane);
        if (books.empty())
            return;
        for (size_t page = 0; page < books[0]->GetPageCount(); ++page) {
            books[0]->SetSelection(page);
            ZWxPump();
            viewer.look(static_cast<wxTopLevelWindow*>(pane),
                        "settings-tab-" + books[0]->GetPageText(page).Lower().ToStdString(wxConvUTF8));
        }
    });
    frame->openSettingsPane();
    frame->modal = nullptr;
    {
        // About, through the window's menu.
        frame->modal = [&viewer](wxDialog* about) {
            return viewer.runModal(about, [&viewer](wxDialog* shown) { viewer.look(shown, "about"); });
        };
        frame->showAboutDialog();
        frame->modal = nullptr;
    }

    // The editors the panes open, over the main window.
    auto runOver = [&](wxDialog* dialog, const std::string& name) {
        dialog->Centre(wxBOTH);
        (void)viewer.runModal(dialog, [&viewer, name](wxDialog* shown) { viewer.look(shown, name); });
        dialog->Destroy();
        ZWxPump();
    };
    runOver(new TLProtocolsDialog(frame.get(), "RDP"), "port-editor");
    runOver(new TLPasswordEditor(false, nullptr, frame.get()), "password-editor");
    runOver(new TLPasswordEditor(true, nullptr, frame.get()), "password-change");
    runOver(new TLStringRequester(frame.get(), wxID_ANY, "Add User"), "string-requester");
    runOver(new TLGSEditor(agent.get(), nullptr, frame.get()), "gateway-editor");

    // The disconnect question, over the main window.
    {
        auto* question = new TLMessageDialog(
            "Do you want to disconnect all remote users? This will end every session that is open now.",
            "Telvane Agent", /*isWide=*/true, frame.get());
        (void)question->addButton("Yes", true);
        (void)question->addButton("No", false);
        question->setArtKind(TLMessageDialog::kArtWarning);
        (void)viewer.runModal(question, [&viewer](wxDialog* shown) { viewer.look(shown, "disconnect-question"); });
        ZWxPump();
    }

    // The active connections in the work area's bottom-right corner.
    {
        ZRef<ClientsAgent> clients(new ClientsAgent);
        auto* connections = new ConnectionWindow(clients.get());
        connections->setActive(true);
        connections->update();
        viewer.look(connections, "active-connections", Place::kBottomRight);
        connections->Close(/*force=*/true);
        ZWxPump();
    }

    // The consent prompt, centred on the screen.
    {
        ZRef<TLPServerAuthCredentials> request = TLPServerAuthCredentials::create(kTLPAuthMethodAskToShare, kTLPIntentNone);
        request->info = ZDictionary::dictionaryWithObjectForKey(ZTestString("ann@example.com").get(),
                                                                 ZTestString("email").get());
        auto* prompt = new TLRequestDialog(nullptr, request.get());
        c.check(prompt->Show(), "the consent prompt is shown");
        viewer.look(prompt, "consent-prompt");
        prompt->Destroy();
        ZWxPump();
    }

    // The chat, opened by a message of Pat's in the first of two dialogs and
    // brought to the front as the tray menu's Show Chat does, centred on the
    // screen; its conversation page loaded.
    {
        namespace chat_test = TLChatTestSupport;
        using chat_test::O;
        using chat_test::S;
        // The chat asks for the user's attention, which first runs the
        // pending events of the active event loop: the child runs the
        // toolkit without one, so it gets one that is never run.
        static wxEventLoopBase* s_loop = new wxGUIEventLoop;
        if (!wxEventLoopBase::GetActive())
            wxEventLoopBase::SetActive(s_loop);
        ZRef<chat_test::ManualClock> clock = chat_test::ManualClock::make();
        ZRef<chat_test::FakeLink> link = ZMakeRef(new chat_test::FakeLink);
        ZRef<TLChat> chat = TLChat::create(clock.get());
        ZRef<TLChatWindowController> controller = TLChatWindowController::create(link.get(), chat.get(), clock.get());
        auto participant = [](const char* uid, const char* name) {
            return O(chat_test::array(
                {O(chat_test::dict({{"uid", O(S(uid))}, {"name", O(S(name))}, {"machineuid", O(S("pc"))}}))}));
        };
        chat->didReceiveChatContent(
            chat_test::dict(
                {{"tag", O(S("iq"))},
                 {"content",
                  O(chat_test::array({O(chat_test::dict(
                      {{"query", O(S("set-chats"))},
                       {"selfuid", O(S("me"))},
                       {"chats", O(chat_test::array(
                                     {O(chat_test::dict({{"chatuid", O(S("c1"))}, {"participants", participant("pat", "Pat")}})),
                                      O(chat_test::dict({{"chatuid", O(S("c2"))},
                                                         {"participants", participant("sam", "Sam & Co")}}))}))}}))}))}})
                .get());
        chat->didReceiveChatContent(
            chat_test::envelope("c1", "message",
                                chat_test::array({chat_test::message(101, clock->now(), "pat", "Hello, can you see my screen?")}))
                .get());
        TLChatWindow* window = controller->window();
        controller->showChatWindow();
        if (c.check(window != nullptr, "a message opens the chat")) {
            int64_t height = 0;
            c.check(ZWxPumpUntil([&] { return window->messageList()->pageScrollHeight(height) && height > 0; }, 30.0),
                    "the conversation page loads");
            viewer.look(window, "chat");
        }
        controller->closeWindow();
        (void)ZWxPumpUntil([] { return wxTopLevelWindows.GetCount() <= 1; }, 10.0);  // the main window stays
        controller->stop();
        chat->setCloudConnection(nullptr);
    }
}

// One test per resolution, each in its own X session.
class TLWindowsOnScreenTest : public testing::TestWithParam<int> {};

TEST_P(TLWindowsOnScreenTest, EveryWindowPlacedFittedAndLegible) {
    const int dpi = GetParam();
    ZGUISession session;
    Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = dpi, .hasAccessibility = false});
    std::error_code error;
    std::filesystem::remove_all(pictureFolder(dpi), error);  // none there yet is fine
    std::filesystem::create_directories(pictureFolder(dpi), error);
    ASSERT_FALSE(error) << "no picture folder " << pictureFolder(dpi) << ": " << error.message();
    std::cout << "pictures of the windows at " << dpi << " dpi: " << pictureFolder(dpi).string() << std::endl;
    // The chat's page runs in WebKit, drawn by the processor.
    EXPECT_EQ(ZRunWxChild(session.display(), [&session, dpi](ZWxChecks& c) { lookAtEverything(session, c, dpi); },
                          600.0, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}),
              "");
}

INSTANTIATE_TEST_SUITE_P(Dpi, TLWindowsOnScreenTest, testing::Values(96, 144),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace

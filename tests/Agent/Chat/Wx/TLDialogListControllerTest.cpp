// The chat's dialog list: the model's rows and selection, the rows drawn by
// the renderer at 96 and 144 dpi (pixels read back from the drawing, and
// from screenshots of the list on the private desktop read with Pillow), the
// list on a private desktop (search, row heights, a click that leaves the
// keyboard focus where it was, as the toolkit and the accessibility bus
// report it).
#include <gtest/gtest.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../App/Wx/ZWxAccessibleFocus.h"
#include "../../App/Wx/ZWxChildRun.h"
#include "../../App/Wx/ZWxTestPump.h"
#include "../TLChatTestSupport.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/Wx/DialogListModel.h"
#include "Agent/Chat/Wx/DialogListRenderer.h"
#include "Agent/Chat/Wx/TLDialogListController.h"
#include "Support/ZGUISession.h"
#include "Support/ZScreenPixels.h"

using namespace TLChatTestSupport;

namespace {

class FakeOwner : public TLDialogListOwner {
public:
    void selectedDialogIndexChanged(int index) override { told.push_back(index); }
    std::vector<int> told;
};

// A participant titled "name (pc)".
ZRef<ZObject> person(const char* uid, const char* name, bool isOnline = true) {
    return O(dict({{"uid", O(S(uid))},
                   {"name", O(S(name))},
                   {"machineuid", O(S("pc"))},
                   {"lastseen", isOnline ? nullptr : O(D(kNewYear2025))}}));
}

// The row of the dialog with that id, -1 when it has none.
int rowOf(DialogListModel* model, TLChat* chat, const char* id) {
    ZRef<TLChatDialog> dialog = chat->dialogForID(S(id).get());
    return static_cast<int>(model->indexOfDialog(dialog.get()));
}

// A chat over a connected link with the chat records given.
ZRef<TLChat> makeChat(ManualClock* clock, FakeLink* link, std::initializer_list<ZRef<ZObject>> chats) {
    ZRef<TLChat> chat = TLChat::create(clock);
    chat->setCloudConnection(link);
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const ZRef<ZObject>& record : chats)
        (void)list->addObject(record.get());
    chat->didReceiveChatContent(
        dict({{"tag", O(S("iq"))},
              {"content", O(array({O(dict({{"query", O(S("set-chats"))}, {"selfuid", O(S("me"))}, {"chats", O(list)}}))}))}})
            .get());
    return chat;
}

ZRef<ZObject> record(const char* id, int64_t counter, std::initializer_list<ZRef<ZObject>> participants) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const ZRef<ZObject>& p : participants)
        (void)list->addObject(p.get());
    return O(dict({{"chatuid", O(S(id))}, {"counter", O(N(counter))}, {"participants", O(list)}}));
}

wxVariant rowValue(DialogListModel* model, unsigned row) {
    wxVariant value;
    model->GetValueByRow(value, row, 0);
    return value;
}

std::string rgb(const wxImage& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight())
        return "outside";
    return std::to_string(image.GetRed(x, y)) + "," + std::to_string(image.GetGreen(x, y)) + "," +
           std::to_string(image.GetBlue(x, y));
}

class TLDialogListControllerTest : public ::testing::Test {
protected:
    void run(const std::function<void(ZWxChecks&)>& body, int dpi = 96) {
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = dpi});
        m_session = &session;
        const std::string failures = ZRunWxChild(session.display(), [&](ZWxChecks& c) {
            delete wxLog::SetActiveTarget(new wxLogStderr);
            body(c);
        }, 180.0, {{"NO_AT_BRIDGE", ""}, {"GTK_A11Y", ""}, {"DBUS_SESSION_BUS_ADDRESS", session.busAddress()}});
        m_session = nullptr;
        EXPECT_EQ(failures, "") << dpi << " dpi";
    }
    ZGUISession* m_session = nullptr;
};

// Rows, their values and the selection; an item names its own row even
// when two dialogs share a title (a title match would pick the first, and
// the user would write to the wrong person).
TEST_F(TLDialogListControllerTest, ModelRowsAndSelection) {
    run([](ZWxChecks& c) {
        ZRef<ManualClock> clock = ManualClock::make();
        ZRef<FakeLink> link = ZMakeRef(new FakeLink);
        ZRef<TLChat> chat = makeChat(clock.get(), link.get(),
                                     {record("c1", 3, {person("a", "Pat")}), record("c2", 0, {person("b", "Pat")}),
                                      record("c3", 12, {person("c", "Ann", false)}),
                                      record("c4", 0, {person("d", "Bo"), person("e", "Cy")})});
        DialogListModel* model = new DialogListModel;
        ZRef<ZMutableArray> dialogs = chat->dialogsMatchingText(nullptr);
        model->setDialogs(dialogs.get());
        c.equal(model->GetCount(), 4u, "one row a dialog");
        for (unsigned row = 0; row < 4; ++row)
            c.equal(model->GetRow(model->itemAtRow(row)), row, "the item's own row " + std::to_string(row));
        c.equal(model->indexOfItem(wxDataViewItem(reinterpret_cast<void*>(0x10))), -1, "an item that is no row");

        const struct {
            const char* id;
            const char* title;
            bool isOnline;
            long unread;
            bool isGroup;
        } rows[] = {{"c1", "Pat (pc)", true, 3, false}, {"c2", "Pat (pc)", true, 0, false},
                    {"c3", "Ann (pc)", false, 12, false}, {"c4", "Bo (pc), Cy (pc)", true, 0, true}};
        for (const auto& r : rows) {
            const int row = rowOf(model, chat.get(), r.id);
            const std::string what = std::string("dialog ") + r.id;
            if (!c.check(row >= 0, what + " has a row"))
                continue;
            const wxVariant v = rowValue(model, static_cast<unsigned>(row));
            c.equal(v.GetCount(), static_cast<size_t>(DialogListModel::kValueCount), what + " values");
            c.equal(v[DialogListModel::kTitle].GetString().ToStdString(), std::string(r.title), what + " title");
            c.equal(v[DialogListModel::kIsPeerOnline].GetBool(), r.isOnline, what + " online");
            c.equal(v[DialogListModel::kUnread].GetLong(), r.unread, what + " unread");
            c.equal(v[DialogListModel::kIsGroup].GetBool(), r.isGroup, what + " group");
            c.equal(v[DialogListModel::kIsSelected].GetBool(), false, what + " not selected");
        }
        const unsigned annRow = static_cast<unsigned>(rowOf(model, chat.get(), "c3"));

        model->setSelectedIndex(1);
        c.check(rowValue(model, 1)[DialogListModel::kIsSelected].GetBool(), "row 1 selected");
        c.check(model->selectedItem() == model->itemAtRow(1), "the selected item");
        model->setSelectedIndex(2);
        c.check(!rowValue(model, 1)[DialogListModel::kIsSelected].GetBool() &&
                    rowValue(model, 2)[DialogListModel::kIsSelected].GetBool(),
                "the look follows the index");
        model->setSelectedIndex(-1);
        c.check(!model->selectedItem().IsOk(), "no selection: the null item");

        // The active dialog's badge does not grow; a lower count shows.
        ZRef<TLChatDialog> annDialog = chat->dialogForID(S("c3").get());
        TLChatDialog* ann = annDialog.get();
        ann->setActive(true);
        chat->didReceiveChatContent(dict({{"tag", O(S("iq"))},
                                          {"content", O(array({O(dict({{"query", O(S("set-unread-counts"))},
                                                                       {"counts", O(dict({{"c3", O(N(20))}}))}}))}))}})
                                        .get());
        model->updateRowForDialog(ann, /*notify=*/true);
        c.equal(rowValue(model, annRow)[DialogListModel::kUnread].GetLong(), 12L, "an active dialog's badge keeps 12");
        chat->didReceiveChatContent(dict({{"tag", O(S("iq"))},
                                          {"content", O(array({O(dict({{"query", O(S("set-unread-counts"))},
                                                                       {"counts", O(dict({{"c3", O(N(2))}}))}}))}))}})
                                        .get());
        c.equal(rowValue(model, annRow)[DialogListModel::kUnread].GetLong(), 2L, "a lower count shows at once");
        ann->setActive(false);

        // A dialog no longer listed: its notifications change nothing.
        ZRef<ZMutableArray> two = chat->dialogsMatchingText(S("pat").get());
        model->setDialogs(two.get());
        c.equal(model->GetCount(), 2u, "two dialogs match \"pat\"");
        model->dialogDidChangeTypingStatus(ann);
        model->updateRowForDialog(ann, /*notify=*/true);
        c.equal(model->GetCount(), 2u, "a dialog not shown is ignored");
        model->DecRef();
        chat->setCloudConnection(nullptr);
    });
}

// One row drawn by the renderer into a bitmap, at 96 and 144 dpi: the
// background, separator, presence dots, group icons and badge at the
// places the row's layout puts them.
TEST_F(TLDialogListControllerTest, RowsAsDrawn) {
    for (const int dpi : {96, 144}) {
        run(
            [dpi](ZWxChecks& c) {
                ZRef<ManualClock> clock = ManualClock::make();
                ZRef<FakeLink> link = ZMakeRef(new FakeLink);
                const std::string longTitle(400, 'W');
                ZRef<TLChat> chat = makeChat(
                    clock.get(), link.get(),
                    {record("c1", 3, {person("a", "Pat")}), record("c2", 12, {person("b", "Bo"), person("c", "Cy")}),
                     record("c3", 0, {person("d", "Ann", false)}),
                     record("c4", 0, {person("e", "\u05e9\u05dc\u05d5\u05dd\x01\n\t" "abc" "\u202e" "def")}),
                     record("c5", 0, {person("f", longTitle.c_str())})});
                DialogListModel* model = new DialogListModel;
                ZRef<ZMutableArray> dialogs = chat->dialogsMatchingText(nullptr);
                model->setDialogs(dialogs.get());
                const double s = dpi / 96.0;
                DialogListRenderer renderer(dpi, dpi);
                c.equal(renderer.GetSize().y, static_cast<int>(60 * s), "row height");
                ZRef<TLGUIHelper> images = TLGUIHelper::createWithDPI(dpi, dpi);
                const int gw = images->bitmap("CHAT_ICON_GROUP").GetWidth();
                const int W = static_cast<int>(200 * s), H = static_cast<int>(60 * s);
                const int left = static_cast<int>(12 * s - 3), top = static_cast<int>(16 * s);
                const int width = static_cast<int>(W - 2 * (12 * s - 3)), height = static_cast<int>(H - 32 * s);
                const int midY = top + height / 2;
                // Inside the badge's right end, right of its number.
                const int badgeX = left + width - static_cast<int>(6 * s) + static_cast<int>(2 * s);
                const std::string white = "255,255,255", blue = "31,119,170", badge = "255,177,10",
                                  online = "73,223,100", offline = "212,212,215", line = "226,226,226";

                auto draw = [&](const char* id, bool isSelected) {
                    const unsigned row = static_cast<unsigned>(rowOf(model, chat.get(), id));
                    model->setSelectedIndex(isSelected ? static_cast<int>(row) : -1);
                    wxBitmap bitmap(W, H, 24);
                    wxMemoryDC dc(bitmap);
                    dc.SetBackground(*wxRED_BRUSH);
                    dc.Clear();
                    dc.SetFont(*wxNORMAL_FONT);
                    renderer.SetValue(rowValue(model, row));
                    c.check(renderer.Render(wxRect(0, 0, W, H), &dc, 0), "rendered");
                    dc.SelectObject(wxNullBitmap);
                    return bitmap.ConvertToImage();
                };
                const struct {
                    const char* id;
                    bool isSelected;
                    const char* background;
                    const char* dot;  // null: a group icon
                    const char* badgeEnd;
                } cases[] = {
                    {"c1", true, "31,119,170", "73,223,100", "255,177,10"},
                    {"c1", false, "255,255,255", "73,223,100", "255,177,10"},
                    {"c2", false, "255,255,255", nullptr, "255,177,10"},
                    {"c2", true, "31,119,170", nullptr, "255,177,10"},
                    {"c3", false, "255,255,255", "212,212,215", "255,255,255"},
                };
                std::string groupLooks[2];
                for (const auto& k : cases) {
                    const wxImage image = draw(k.id, k.isSelected);
                    const std::string what = std::to_string(dpi) + " dpi, " + k.id +
                                             (k.isSelected ? " selected" : "");
                    c.equal(rgb(image, 2, 2), std::string(k.background), what + ": background");
                    c.equal(rgb(image, W - 2, 2), std::string(k.background), what + ": background at the end");
                    c.equal(rgb(image, 2, H - 1), line, what + ": separator");
                    c.equal(rgb(image, W - 1, H - 1), line, what + ": separator at the end");
                    c.equal(rgb(image, 2, H - 2), std::string(k.background), what + ": above the separator");
                    if (k.dot) {
                        c.equal(rgb(image, left + gw / 2, midY), std::string(k.dot), what + ": dot");
                        c.equal(rgb(image, left + gw / 2, midY - static_cast<int>(4 * s) - 2), std::string(k.background),
                                what + ": above the dot");
                    } else {
                        const std::string icon = rgb(image, left + gw / 4, midY);
                        c.check(icon != k.background && icon != online && icon != offline, what + ": group icon " + icon);
                        groupLooks[k.isSelected ? 1 : 0] = icon;
                    }
                    c.equal(rgb(image, badgeX, midY), std::string(k.badgeEnd), what + ": badge end");
                }
                c.check(groupLooks[0] != groupLooks[1], "the selected group icon differs");
                (void)white, (void)blue, (void)badge;

                // Hostile titles draw as one line inside the text column.
                for (const char* id : {"c4", "c5"}) {
                    const wxImage image = draw(id, false);
                    c.equal(rgb(image, badgeX, midY), white, std::string(id) + ": nothing in the badge slot");
                    c.equal(rgb(image, 2, H - 2), white, std::string(id) + ": one line");
                }
                model->DecRef();
                chat->setCloudConnection(nullptr);
            },
            dpi);
    }
}

// The rows of the list on the private desktop, photographed and read with
// Pillow at the places the row layout computes from each row's rectangle,
// at 96 and 144 dpi: backgrounds, separators, presence dots, the group
// icons (the selected one at the normal icon's offset), the typing icon
// after a short title and at the end of the column for a long one, the
// badge's ends and its one-digit count 1 px to the right.
TEST_F(TLDialogListControllerTest, RowsOnTheScreen) {
    for (const int dpi : {96, 144}) {
        run(
            [this, dpi](ZWxChecks& c) {
                ZRef<ManualClock> clock = ManualClock::make();
                ZRef<FakeLink> link = ZMakeRef(new FakeLink);
                ZRef<TLChat> chat = makeChat(
                    clock.get(), link.get(),
                    {record("c1", 7, {person("a", "Pat")}), record("c2", 77, {person("b", "Bo"), person("c", "Cy")}),
                     record("c3", 0, {person("d", "Ann", false)}), record("c4", 0, {person("e", "Tom")}),
                     record("c5", 0, {person("f", "Maximilian Alexander Montgomery-Fitzgerald")})});
                for (const char* id : {"c4", "c5"})
                    chat->didReceiveChatContent(
                        envelope(id, "presence", array({O(dict({{"type", O(S("typing"))}}))})).get());
                const double s = dpi / 96.0;
                FakeOwner owner;
                auto* frame = new wxFrame(nullptr, wxID_ANY, "Rows Test");
                auto* panel = new wxPanel(frame);
                auto list = std::make_unique<TLDialogListController>(&owner, panel, chat.get());
                auto* sizer = new wxBoxSizer(wxVERTICAL);
                sizer->Add(list->headerPanel(), 0, wxEXPAND);
                sizer->Add(list->dataView(), 1, wxEXPAND);
                panel->SetSizer(sizer);
                frame->SetClientSize(static_cast<int>(200 * s), static_cast<int>(560 * s));
                frame->Show();
                frame->Layout();
                if (!c.check(ZWxPumpUntil([&] { return !m_session->windows("Rows Test").empty(); }, 30.0),
                             "the frame is on the desktop"))
                    return;

                ZRef<TLGUIHelper> images = TLGUIHelper::createWithDPI(dpi, dpi);
                const wxImage groupIcon = images->bitmap("CHAT_ICON_GROUP").ConvertToImage();
                const wxImage groupSelectedIcon = images->bitmap("CHAT_ICON_GROUP_SELECTED").ConvertToImage();
                const wxImage typingIcon = images->bitmap("CHAT_ICON_TYPING").ConvertToImage();
                const int gw = groupIcon.GetWidth(), gh = groupIcon.GetHeight(), tw = typingIcon.GetWidth();
                c.check(gw > 0 && tw > 0, "the icons load");
                // The fonts the row uses: the list's, at 9 pt for the title
                // and bold 7 pt for the count.
                wxFont titleFont = list->dataView()->GetFont();
                titleFont.SetPointSize(9);
                wxFont badgeFont = list->dataView()->GetFont();
                badgeFont.MakeBold();
                badgeFont.SetPointSize(7);
                wxBitmap scratch(8, 8, 24);
                wxMemoryDC measure(scratch);

                const std::string white = "255,255,255", blue = "31,119,170", badge = "255,177,10",
                                  line = "226,226,226";
                struct Row {
                    const char* id;
                    const char* title;
                    long unread;
                    const char* dot;  // null: a group
                    bool isTyping;
                };
                const Row rows[] = {{"c1", "Pat (pc)", 7, "73,223,100", false},
                                    {"c2", "Bo (pc), Cy (pc)", 77, nullptr, false},
                                    {"c3", "Ann (pc)", 0, "212,212,215", false},
                                    {"c4", "Tom (pc)", 0, "73,223,100", true},
                                    {"c5", "Maximilian Alexander Montgomery-Fitzgerald (pc)", 0, "73,223,100", true}};

                // An icon drawn over the background: each pixel blended by
                // its alpha; the share of pixels within 24 of that.
                auto iconMatch = [](const wxImage& icon, const std::vector<ZScreenPixels::RGB>& shot,
                                    const ZScreenPixels::RGB& background) {
                    const int w = icon.GetWidth(), h = icon.GetHeight();
                    if (w == 0 || shot.size() != static_cast<size_t>(w * h))
                        return 0.0;
                    int close = 0;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const double a = icon.HasAlpha() ? icon.GetAlpha(x, y) / 255.0 : 1.0;
                            const int source[3] = {icon.GetRed(x, y), icon.GetGreen(x, y), icon.GetBlue(x, y)};
                            bool isClose = true;
                            for (int k = 0; k < 3; ++k) {
                                const double expected = a * source[k] + (1 - a) * background[k];
                                isClose = isClose && std::abs(expected - shot[y * w + x][k]) <= 24;
                            }
                            close += isClose;
                        }
                    return static_cast<double>(close) / (w * h);
                };

                std::map<long, int> inkOffset;  // count -> first ink column after the body's left edge
                for (const char* selected : {"c1", "c2"}) {
                    list->selectDialog(chat->dialogForID(S(selected).get()).get());
                    ZWxPump();
                    ZScreenPixels pixels;
                    std::vector<std::function<void()>> checks;
                    std::vector<int> rowTops;
                    size_t selectedBackground = 0;
                    for (const Row& r : rows) {
                        const int index = rowOf(list->model(), chat.get(), r.id);
                        const std::string what =
                            std::to_string(dpi) + " dpi, " + selected + " selected, " + r.id;
                        wxRect cell;
                        (void)ZWxPumpUntil([&] {
                            cell = list->dataView()->GetItemRect(list->model()->itemAtRow(static_cast<unsigned>(index)));
                            return cell.height > 0;
                        });
                        cell.SetPosition(list->dataView()->ClientToScreen(cell.GetPosition()));
                        rowTops.push_back(cell.y);
                        c.equal(cell.height, static_cast<int>(60 * s), what + ": row height");
                        const bool isSelected = std::string(r.id) == selected;
                        const std::string background = isSelected ? blue : white;
                        const ZScreenPixels::RGB backgroundRGB = ZScreenPixels::parse(background);
                        const int X = cell.x, Y = cell.y, W = cell.width, H = cell.height;
                        const double padX = 12 * s - 3, padY = 16 * s;
                        const int left = static_cast<int>(X + padX), top = static_cast<int>(Y + padY);
                        const int width = static_cast<int>(W - padX - padX);
                        const int height = static_cast<int>(H - padY - padY);
                        const int midY = top + height / 2;
                        const std::string number = std::to_string(r.unread);
                        wxCoord nw = 0, nh = 0, tiw = 0, tih = 0;
                        measure.GetTextExtent(number, &nw, &nh, nullptr, nullptr, &badgeFont);
                        if (nw % 2 != 0)
                            nw += 1;
                        measure.GetTextExtent(wxString::FromUTF8(r.title), &tiw, &tih, nullptr, nullptr, &titleFont);
                        const int textLeft = static_cast<int>(gw + 12 * s + left);
                        const int badgeSlot = static_cast<int>(12 * s + nw);
                        const int textWidth = static_cast<int>((left - textLeft + width) - 12 * s - badgeSlot);
                        const int badgeLeft = static_cast<int>(12 * s + textLeft + textWidth);
                        const int radius = static_cast<int>(6 * s);
                        const int bodyLeft = static_cast<int>(6 * s + badgeLeft);
                        const int rightCentre = static_cast<int>(badgeLeft + badgeSlot - 6 * s);

                        auto expect = [&](int x, int y, const std::string& colour, const std::string& where) {
                            const size_t place = pixels.point(x, y);
                            checks.push_back([&c, &pixels, place, colour, where, what, x, y] {
                                c.equal(pixels.at(place), colour,
                                        what + ": " + where + " at " + std::to_string(x) + "," + std::to_string(y));
                            });
                            return place;
                        };
                        const size_t backgroundPlace = expect(X + 2, Y + 2, background, "background");
                        if (isSelected)
                            selectedBackground = backgroundPlace;
                        expect(X + W - 3, Y + 2, background, "background at the end");
                        expect(X + 2, Y + H - 2, background, "above the separator");
                        expect(X + 2, Y + H - 1, line, "separator");
                        expect(X + W - 2, Y + H - 1, line, "separator at the end");
                        if (r.dot) {
                            const int dotRadius = static_cast<int>(4 * s);
                            expect(left + gw / 2, midY, r.dot, "dot");
                            expect(left + gw / 2 - 1, midY + 1, r.dot, "dot beside its centre");
                            expect(left + gw / 2, midY - dotRadius - 2, background, "above the dot");
                        } else {
                            const wxImage& icon = isSelected ? groupSelectedIcon : groupIcon;
                            const int iconTop = midY - gh / 2;
                            const size_t place = pixels.box(left, iconTop, icon.GetWidth(), icon.GetHeight());
                            checks.push_back([&, place, icon, backgroundRGB, what] {
                                const double share = iconMatch(icon, pixels.pixels(place), backgroundRGB);
                                c.check(share >= 0.95, what + ": the group icon where the layout puts it (" +
                                                           std::to_string(share) + " of its pixels)");
                            });
                        }
                        if (r.isTyping) {
                            const bool isLong = tiw > textWidth - tw - 12 * s;
                            const int x = isLong ? textLeft + textWidth - tw : static_cast<int>(textLeft + tiw + 12 * s);
                            const size_t place = pixels.box(x, top, tw, typingIcon.GetHeight());
                            checks.push_back([&, place, backgroundRGB, what, isLong, x] {
                                const double share = iconMatch(typingIcon, pixels.pixels(place), backgroundRGB);
                                c.check(share >= 0.95, what + ": the typing icon " +
                                                           (isLong ? "at the column's end" : "after the title") +
                                                           " at x " + std::to_string(x) + " (" +
                                                           std::to_string(share) + " of its pixels)");
                            });
                        }
                        if (r.unread > 0) {
                            expect(bodyLeft - radius + 2, midY, badge, "badge's left end");
                            expect(bodyLeft - radius - 2, midY, background, "left of the badge");
                            expect(rightCentre + radius - 2, midY, badge, "badge's right end");
                            expect(rightCentre + radius + 2, midY, background, "right of the badge");
                            // The first column of the count's ink (white on
                            // the badge: its blue channel) after the body's
                            // left edge.
                            const int from = bodyLeft - 2, span = nw + 4;
                            const size_t place = pixels.box(from, midY - static_cast<int>(3 * s), span,
                                                            static_cast<int>(6 * s) + 1);
                            checks.push_back([&, place, from, span, bodyLeft, what, r] {
                                const std::vector<ZScreenPixels::RGB> ink = pixels.pixels(place);
                                int first = -1;
                                for (int x = 0; x < span && first < 0; ++x)
                                    for (size_t y = 0; y * span + x < ink.size(); ++y)
                                        if (ink[y * span + x][2] > 128) {
                                            first = from + x;
                                            break;
                                        }
                                inkOffset[r.unread] = first < 0 ? -100 : first - bodyLeft;
                                c.check(first >= 0, what + ": the count is drawn in the badge");
                            });
                        } else {
                            expect(rightCentre, midY, background, "no badge");
                        }
                    }
                    inkOffset.clear();
                    bool isShot = false;
                    (void)ZWxPumpUntil([&] {
                        ZWxPump();
                        isShot = pixels.shoot(*m_session, m_session->folder() / "rows.png");
                        // The selected row's background shows once the list is drawn.
                        return isShot && pixels.at(selectedBackground) == blue;
                    }, 20.0);
                    if (!c.check(isShot, "the screen is photographed: " + pixels.error()))
                        return;
                    for (const auto& check : checks)
                        check();
                    std::sort(rowTops.begin(), rowTops.end());
                    for (size_t i = 0; i + 1 < rowTops.size(); ++i)
                        c.equal(rowTops[i + 1] - rowTops[i], static_cast<int>(60 * s),
                                std::to_string(dpi) + " dpi: the distance from one row to the next");
                    if (inkOffset.count(7) && inkOffset.count(77))
                        c.equal(inkOffset[7] - inkOffset[77], 1,
                                std::to_string(dpi) + " dpi: a count below 10 is drawn 1 px further right");
                }
                list.reset();
                frame->Destroy();
                ZWxPump();
                chat->setCloudConnection(nullptr);
            },
            dpi);
    }
}

// The list on the desktop: search, row heights, the active dialog
// selected after a reload.
TEST_F(TLDialogListControllerTest, ListOnTheDesktop) {
    run([this](ZWxChecks& c) {
        ZRef<ManualClock> clock = ManualClock::make();
        ZRef<FakeLink> link = ZMakeRef(new FakeLink);
        ZRef<TLChat> chat = makeChat(clock.get(), link.get(),
                                     {record("c1", 3, {person("a", "Pat")}), record("c2", 0, {person("b", "PATRICIA")}),
                                      record("c3", 0, {person("c", "Ann", false)})});
        FakeOwner owner;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "List Test", wxDefaultPosition, wxSize(400, 500));
        auto* panel = new wxPanel(frame);
        auto* field = new wxTextCtrl(panel, wxID_ANY);
        auto list = std::make_unique<TLDialogListController>(&owner, panel, chat.get());
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(field, 0, wxEXPAND);
        sizer->Add(list->headerPanel(), 0, wxEXPAND);
        sizer->Add(list->dataView(), 1, wxEXPAND);
        panel->SetSizer(sizer);
        frame->Show();
        frame->Layout();

        const struct {
            const char* text;
            unsigned rows;
        } searches[] = {{"", 3}, {"pat", 2}, {"PAT", 2}, {"tri", 1}, {"zzz", 0}, {"", 3}};
        for (const auto& s : searches) {
            list->searchCtrl()->SetValue(s.text);
            c.equal(list->model()->GetCount(), s.rows, std::string("rows for \"") + s.text + "\"");
        }

        chat->setActiveDialog(S("c2").get());
        owner.told.clear();
        list->reloadData();
        c.check(owner.told == std::vector<int>{1}, "a reload selects the active dialog and tells the owner");
        list->searchCtrl()->SetValue("ann");
        c.check(owner.told.size() == 2 && owner.told.back() == -1, "hiding it tells the owner -1");
        list->searchCtrl()->SetValue("");
        chat->deactivateAllDialogs();

        std::vector<std::string> windows;
        (void)ZWxPumpUntil([&] { return !(windows = m_session->windows("List Test")).empty(); }, 30.0);
        std::string output;
        if (!c.check(!windows.empty() &&
                         m_session->run({"/usr/bin/xdotool", "windowactivate", "--sync", windows.front()}, output) == 0,
                     "the frame is activated: " + output))
            return;
        field->SetFocus();
        c.check(ZWxPumpUntil([&] { return field->HasFocus(); }), "the field has the focus");
        const int expected = 60;
        wxRect first, second;
        (void)ZWxPumpUntil([&] {
            first = list->dataView()->GetItemRect(list->model()->itemAtRow(0));
            second = list->dataView()->GetItemRect(list->model()->itemAtRow(1));
            return second.height > 0;
        });
        c.equal(second.y - first.y, expected, "rows are 60 px high at 96 dpi, with no gap between them");


        list.reset();
        frame->Destroy();
        ZWxPump();
        chat->setCloudConnection(nullptr);
    });
}

// A click on a row selects that row (of two dialogs with the same title,
// the one clicked) and the keyboard focus stays in the field that had it.
TEST_F(TLDialogListControllerTest, ClickSelectsTheRowAndKeepsTheFocus) {
    run([this](ZWxChecks& c) {
        ZRef<ManualClock> clock = ManualClock::make();
        ZRef<FakeLink> link = ZMakeRef(new FakeLink);
        ZRef<TLChat> chat = makeChat(clock.get(), link.get(),
                                     {record("c1", 0, {person("a", "Pat")}), record("c2", 0, {person("b", "Pat")}),
                                      record("c3", 0, {person("c", "Ann")})});
        FakeOwner owner;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Click Test", wxDefaultPosition, wxSize(400, 500));
        auto* panel = new wxPanel(frame);
        auto* field = new wxTextCtrl(panel, wxID_ANY);
        auto list = std::make_unique<TLDialogListController>(&owner, panel, chat.get());
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(field, 0, wxEXPAND);
        sizer->Add(list->headerPanel(), 0, wxEXPAND);
        sizer->Add(list->dataView(), 1, wxEXPAND);
        panel->SetSizer(sizer);
        frame->Show();
        frame->Layout();

        std::vector<std::string> windows;
        (void)ZWxPumpUntil([&] { return !(windows = m_session->windows("Click Test")).empty(); }, 30.0);
        std::string output;
        if (!c.check(!windows.empty() &&
                         m_session->run({"/usr/bin/xdotool", "windowactivate", "--sync", windows.front()}, output) == 0,
                     "the frame is activated: " + output))
            return;
        field->SetFocus();
        if (!c.check(ZWxPumpUntil([&] { return field->HasFocus(); }), "the field has the focus"))
            return;

        // Clicks the middle of the dialog's row where it is on the screen.
        // The rows take their heights, and the list its place below the
        // header, over the first layouts after the window shows: the point
        // is taken once the row's place on the screen has held for 0.3 s of
        // the toolkit's work and the list finds the row there.
        auto click = [&](const char* id) {
            const int row = rowOf(list->model(), chat.get(), id);
            const wxDataViewItem item = list->model()->itemAtRow(static_cast<unsigned>(row));
            auto screenRect = [&] {
                const wxRect rect = list->dataView()->GetItemRect(item);
                return wxRect(list->dataView()->ClientToScreen(rect.GetPosition()), rect.GetSize());
            };
            wxRect rect;
            wxLongLong since = wxGetLocalTimeMillis();
            (void)ZWxPumpUntil([&] {
                const wxRect now = screenRect();
                wxDataViewItem found;
                wxDataViewColumn* column = nullptr;
                list->dataView()->HitTest(
                    list->dataView()->ScreenToClient(now.GetPosition() + wxSize(now.width / 2, now.height / 2)), found,
                    column);
                if (now.height <= 0 || now != rect || found != item)
                    since = wxGetLocalTimeMillis();
                rect = now;
                return wxGetLocalTimeMillis() - since >= 300;
            });
            const wxPoint at = rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2);
            std::string out;
            (void)c.check(m_session->run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(at.x),
                                          std::to_string(at.y), "click", "1"},
                                         out) == 0,
                          std::string("xdotool clicks ") + id + ": " + out);
            return std::make_pair(row, at);
        };
        const std::string patTwin[] = {"c2", "c1", "c3"};
        for (const std::string& id : patTwin) {
            owner.told.clear();
            const auto [row, at] = click(id.c_str());
            const auto clicked = row;  // clang before 16 captures no structured binding
            const bool isSelected = ZWxPumpUntil(
                [&] { return !owner.told.empty() && owner.told.back() == clicked; }, 20.0);
            const wxRect now = list->dataView()->GetItemRect(list->model()->itemAtRow(static_cast<unsigned>(row)));
            c.check(isSelected, "a click at " + std::to_string(at.x) + "," + std::to_string(at.y) + " selects " + id +
                                    "'s row " + std::to_string(row) + " (now at " +
                                    std::to_string(list->dataView()->ClientToScreen(now.GetPosition()).x) + "," +
                                    std::to_string(list->dataView()->ClientToScreen(now.GetPosition()).y) + ", " +
                                    std::to_string(now.width) + " x " + std::to_string(now.height) + ")");
            c.equal(list->model()->selectedItem().IsOk() ? list->model()->indexOfItem(list->model()->selectedItem()) : -1,
                    row, id + ": the model's selection");
            c.check(list->dataView()->GetSelection() == list->model()->itemAtRow(static_cast<unsigned>(row)),
                    id + ": the list's selection");
            // The focus events of a click would have come with the click.
            ZWxPump();
            c.check(wxWindow::FindFocus() == field && field->HasFocus(), id + ": the field keeps the focus");
            const ZWxAccessibleFocus focus = ZWxAccessibleFocus::read(*m_session);
            c.check(focus.isOn("text", field->GetScreenRect()) && !focus.hasRole("table") && !focus.hasRole("tree"),
                    id + ": the accessibility bus has the focus in the field, not the list: " + focus.text);
        }

        list.reset();
        frame->Destroy();
        ZWxPump();
        chat->setCloudConnection(nullptr);
    });
}

}  // namespace

#include "Agent/Chat/Wx/DialogListRenderer.h"

#include <algorithm>

#include <wx/control.h>
#include <wx/dc.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Chat/Wx/DialogListModel.h"
#include "ArborFoundation/Logging/ZLog.h"

namespace {

const wxColour kSelectedBackground(31, 119, 170);
const wxColour kSeparator(226, 226, 226);
const wxColour kOnline(73, 223, 100);
const wxColour kOffline(212, 212, 215);
const wxColour kTitle(51, 51, 51);
const wxColour kSubtitle(128, 128, 128);
const wxColour kSelectedSubtitle(214, 215, 228);
const wxColour kBadge(255, 177, 10);

// The value of the list at the index, or a default when the row is short.
bool boolAt(const wxVariant& list, DialogListModel::Value index) {
    return list.GetCount() > index && list[index].GetType() == "bool" && list[index].GetBool();
}
long longAt(const wxVariant& list, DialogListModel::Value index) {
    return list.GetCount() > index && list[index].GetType() == "long" ? list[index].GetLong() : 0;
}
wxString stringAt(const wxVariant& list, DialogListModel::Value index) {
    return list.GetCount() > index && list[index].GetType() == "string" ? list[index].GetString() : wxString();
}

int width(const wxBitmap& bitmap) { return bitmap.IsOk() ? bitmap.GetWidth() : 0; }
int height(const wxBitmap& bitmap) { return bitmap.IsOk() ? bitmap.GetHeight() : 0; }

}  // namespace

DialogListRenderer::DialogListRenderer(int dpiX, int dpiY)
    : wxDataViewCustomRenderer("list", wxDATAVIEW_CELL_INERT, wxDVR_DEFAULT_ALIGNMENT), m_dpiX(dpiX), m_dpiY(dpiY) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor {%p}.", static_cast<void*>(this));
    loadIcons();
}

DialogListRenderer::~DialogListRenderer() { ZLog(kLogTag, nullptr, kZLogDebug, "dtor {%p}.", static_cast<void*>(this)); }

void DialogListRenderer::loadIcons() {
    // The helper picks the "HDPI_" twin above 96 dpi and scales it by half
    // the factor on each axis.
    ZRef<TLGUIHelper> images = TLGUIHelper::createWithDPI(m_dpiX, m_dpiY);
    m_typingIcon = images->bitmap("CHAT_ICON_TYPING");
    m_groupIcon = images->bitmap("CHAT_ICON_GROUP");
    m_groupSelectedIcon = images->bitmap("CHAT_ICON_GROUP_SELECTED");
}

bool DialogListRenderer::SetValue(const wxVariant& value) {
    m_value = value;
    return true;
}

bool DialogListRenderer::GetValue(wxVariant& value) const {
    value = m_value;
    return true;
}

// The width is the column's as laid out (at least the column's own 100 px):
// the toolkit narrows the cell it hands Render to a smaller width, which
// would leave the row's right part, and the badge drawn there, to the list.
// GTK's tree view takes no row height from a renderer without a width.
wxSize DialogListRenderer::GetSize() const {
    int width = static_cast<int>(100.0 * m_dpiX / 96.0);
    if (const wxDataViewColumn* column = GetOwner())
        width = std::max(width, column->GetWidth());
    return wxSize(width, static_cast<int>(60.0 * m_dpiY / 96.0));
}

void DialogListRenderer::drawText(wxDC& dc, const wxString& text, const wxRect& box) {
    wxString line;
    line.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 code = c.GetValue();
        const bool isControl = code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029;
        line += isControl ? wxUniChar(' ') : c;
    }
    if (box.width <= 0 || box.height <= 0 || line.empty())
        return;
    // No clipping region of its own: the ellipsis keeps the text inside the
    // box, and dropping a region again would also drop the list's clip of
    // the cell, hiding everything the row draws after the text.
    const wxString shown = wxControl::Ellipsize(line, dc, wxELLIPSIZE_MIDDLE, box.width);
    const wxSize extent = dc.GetTextExtent(shown);
    dc.DrawText(shown, box.x, box.y + (box.height - extent.y) / 2);
}

bool DialogListRenderer::Render(wxRect cell, wxDC* dc, int) {
    if (!dc)
        return false;
    const double sx = m_dpiX / 96.0;
    const double sy = m_dpiY / 96.0;
    const bool isSelected = boolAt(m_value, DialogListModel::kIsSelected);
    const bool isOnline = boolAt(m_value, DialogListModel::kIsPeerOnline);
    const bool isTyping = boolAt(m_value, DialogListModel::kIsPeerTyping);
    const bool isGroup = boolAt(m_value, DialogListModel::kIsGroup);
    const long unread = longAt(m_value, DialogListModel::kUnread);
    const wxString title = stringAt(m_value, DialogListModel::kTitle);
    const wxString subtitle = stringAt(m_value, DialogListModel::kSubtitle);

    const double padX = 12 * sx - 3;
    const double padY = 16 * sy;
    const int left = static_cast<int>(cell.x + padX);
    const int top = static_cast<int>(cell.y + padY);
    const int contentWidth = static_cast<int>(cell.width - padX - padX);
    const int contentHeight = static_cast<int>(cell.height - padY - padY);
    const int midY = top + contentHeight / 2;
    const int gw = width(m_groupIcon);
    const int gh = height(m_groupIcon);
    const int tw = width(m_typingIcon);

    const wxPen savedPen = dc->GetPen();
    const wxFont savedFont = dc->GetFont();
    const wxBrush savedBrush = dc->GetBrush();

    wxFont base = dc->GetFont();
    if (!base.IsOk() && GetOwner() && GetOwner()->GetOwner())
        base = GetOwner()->GetOwner()->GetFont();
    if (!base.IsOk())
        base = *wxNORMAL_FONT;
    wxFont titleFont = base;
    titleFont.SetPointSize(9);
    wxFont subFont = base;
    subFont.SetPointSize(7);
    wxFont badgeFont = base;
    badgeFont.MakeBold();
    badgeFont.SetPointSize(7);

    const wxString number = wxString::Format("%ld", unread);
    wxCoord nw = 0, nh = 0;
    dc->GetTextExtent(number, &nw, &nh, nullptr, nullptr, &badgeFont);
    if (nw % 2 != 0)
        nw += 1;
    wxCoord tiw = 0, tih = 0, tid = 0;
    dc->GetTextExtent(title, &tiw, &tih, &tid, nullptr, &titleFont);
    wxCoord sw = 0, sh = 0, sd = 0;
    dc->GetTextExtent(subtitle.empty() ? wxString("Ag") : subtitle, &sw, &sh, &sd, nullptr, &titleFont);
    if (title.empty())
        dc->GetTextExtent("Ag", nullptr, &tih, &tid, nullptr, &titleFont);

    // Background over the whole cell, then the separator at its foot.
    dc->SetPen(*wxTRANSPARENT_PEN);
    dc->SetBrush(wxBrush(isSelected ? kSelectedBackground : *wxWHITE));
    dc->DrawRectangle(cell);
    // The separator is the cell's last pixel row, filled as a rectangle: a
    // 1-px line on a pixel boundary would be smeared over two rows.
    dc->SetBrush(wxBrush(kSeparator));
    dc->DrawRectangle(cell.x, cell.y + cell.height - 1, cell.width, 1);

    // Group icon, or the presence dot centred where the icon's centre is.
    if (isGroup) {
        const wxBitmap& icon = isSelected ? m_groupSelectedIcon : m_groupIcon;
        if (icon.IsOk())
            dc->DrawBitmap(icon, left, midY - gh / 2, /*useMask=*/false);
    } else {
        const wxColour& dot = isOnline ? kOnline : kOffline;
        const int r = static_cast<int>(4 * sx);
        dc->SetPen(wxPen(dot));
        dc->SetBrush(wxBrush(dot));
        dc->DrawEllipse(left + gw / 2 - r, midY - r, 2 * r, 2 * r);
    }

    const int textLeft = static_cast<int>(gw + 12 * sx + left);
    const int badgeSlot = static_cast<int>(12 * sy + nw);
    const int textWidth = static_cast<int>((left - textLeft + contentWidth) - 12 * sx - badgeSlot);

    // Title, narrower by the typing icon and its gap while the peer types.
    const double reserve = isTyping ? 12 * sx + tw : 0;
    dc->SetTextForeground(isSelected ? *wxWHITE : kTitle);
    dc->SetFont(titleFont);
    drawText(*dc, title, wxRect(textLeft, top - tid, static_cast<int>(textWidth - reserve), tih));

    dc->SetTextForeground(isSelected ? kSelectedSubtitle : kSubtitle);
    dc->SetFont(subFont);
    drawText(*dc, subtitle, wxRect(textLeft, top + contentHeight - 1 - sh + sd, textWidth, sh));

    if (isTyping && m_typingIcon.IsOk()) {
        const int x = tiw > textWidth - tw - 12 * sx ? textLeft + textWidth - tw : static_cast<int>(textLeft + tiw + 12 * sx);
        dc->DrawBitmap(m_typingIcon, x, top, /*useMask=*/false);
    }

    if (unread > 0) {
        dc->SetPen(wxPen(kBadge));
        dc->SetBrush(wxBrush(kBadge));
        const int badgeLeft = static_cast<int>(12 * sx + textLeft + textWidth);
        const int r = static_cast<int>(6 * sy);
        const int bh = static_cast<int>(12 * sy + 1);
        const int by = static_cast<int>(midY - 6 * sy);
        const int bodyLeft = static_cast<int>(6 * sy + badgeLeft);
        dc->DrawRectangle(bodyLeft, by, nw, bh);
        dc->DrawEllipse(bodyLeft - r, midY - r, 2 * r, 2 * r);
        dc->DrawEllipse(static_cast<int>(badgeLeft + badgeSlot - 6 * sy) - r, midY - r, 2 * r, 2 * r);
        dc->SetTextForeground(*wxWHITE);
        dc->SetFont(badgeFont);
        drawText(*dc, number, wxRect(unread < 10 ? bodyLeft + 1 : bodyLeft, by + (bh - nh) / 2 - 1, nw, nh));
    }

    dc->SetBrush(savedBrush);
    dc->SetFont(savedFont);
    dc->SetPen(savedPen);
    return true;
}

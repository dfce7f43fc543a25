// DialogListRenderer: draws one row of the chat's dialog list from the
// row's seven values (DialogListModel): background (blue when selected),
// the separator line, a presence dot or the group icon, title, subtitle,
// the typing icon and the unread badge. Rows are 60 px high at 96 dpi,
// scaled by the screen's DPI.
//
// Titles and subtitles come from the cloud: control characters are drawn
// as spaces so a row stays one line, and text that does not fit is
// shortened with an ellipsis in the middle.
//
// GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/dataview.h>

class DialogListRenderer : public wxDataViewCustomRenderer {
public:
    static constexpr const char* kLogTag = "DialogListRenderer";

    // dpiX, dpiY: the screen's DPI (96 when unknown).
    DialogListRenderer(int dpiX, int dpiY);
    ~DialogListRenderer() override;

    bool SetValue(const wxVariant& value) override;
    bool GetValue(wxVariant& value) const override;
    wxSize GetSize() const override;
    bool Render(wxRect cell, wxDC* dc, int state) override;

    // One line of text in the box: left-aligned, centred vertically,
    // middle-ellipsised to the box's width, control characters as spaces.
    static void drawText(wxDC& dc, const wxString& text, const wxRect& box);

private:
    void loadIcons();

    wxVariant m_value;  // the current row's value list
    int m_dpiX;
    int m_dpiY;
    wxBitmap m_typingIcon;
    wxBitmap m_groupIcon;
    wxBitmap m_groupSelectedIcon;
};

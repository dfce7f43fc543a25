// Checks of a window as a user sees it: centred on the screen or on its
// owner, every control inside the client area, no control of zero size,
// every label's shown text within its control.
#pragma once

#include <wx/button.h>
#include <wx/control.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/toplevel.h>
#include <wx/arrstr.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Support/ZGUISession.h"

inline std::string ZWxRectText(const wxRect& rect) {
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
           std::to_string(rect.height);
}

// Where the X server shows the client area of the visible window with that
// exact title (xdotool finds it, xwininfo reads it), not where the toolkit
// believes it is; an empty rectangle when there is none.
inline wxRect ZWxMappedRect(const ZGUISession& session, const std::string& title) {
    std::string output;
    if (session.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, output) != 0)
        return wxRect();
    const std::string id = output.substr(0, output.find('\n'));
    if (id.empty() || session.run({"/usr/bin/xwininfo", "-id", id}, output) != 0)
        return wxRect();
    auto value = [&output](const std::string& key) {
        const size_t at = output.find(key);
        return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + key.size());
    };
    return wxRect(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                  value("Height:"));
}

// The rectangle's centre is within the tolerance of the area's centre.
inline bool ZWxIsRectCentredIn(const wxRect& rect, const wxRect& area, int tolerance = 24) {
    const int dx = (rect.x + rect.width / 2) - (area.x + area.width / 2);
    const int dy = (rect.y + rect.height / 2) - (area.y + area.height / 2);
    return rect.width > 0 && std::abs(dx) <= tolerance && std::abs(dy) <= tolerance;
}

// The text the control shows (mnemonic marks resolved), or "" for a control
// without a label of its own.
inline wxString ZWxShownLabel(wxWindow* control) {
    if (control->IsKindOf(wxCLASSINFO(wxStaticText)) || control->IsKindOf(wxCLASSINFO(wxButton)) ||
        control->IsKindOf(wxCLASSINFO(wxCheckBox)) || control->IsKindOf(wxCLASSINFO(wxRadioButton)) ||
        control->IsKindOf(wxCLASSINFO(wxToggleButton)))
        return wxControl::RemoveMnemonics(control->GetLabel());
    return wxString();
}

// The room a push button's frame and padding take at each side.
constexpr int kButtonSide = 9;
constexpr int kButtonEdge = 5;

// The problems of the window's shown controls, one line each; "" when there
// is none. name names the window in the lines.
inline std::string ZWxLayoutProblems(wxWindow* top, const std::string& name) {
    std::string problems;
    const wxRect client(top->ClientToScreen(wxPoint(0, 0)), top->GetClientSize());
    auto describe = [](wxWindow* control) {
        std::string text = wxString(control->GetClassInfo()->GetClassName()).ToStdString();
        const wxString label = ZWxShownLabel(control);
        if (!label.empty())
            text += " \"" + label.ToStdString(wxConvUTF8) + "\"";
        return text;
    };
    auto visit = [&](auto& self, wxWindow* window, bool isScrolled) -> void {
        for (wxWindow* child : window->GetChildren()) {
            if (child->IsTopLevel() || !child->IsShown())
                continue;
            const wxRect rect = child->GetScreenRect();
            const std::string what = name + ": " + describe(child) + " at " + ZWxRectText(rect);
            if (rect.width <= 0 || rect.height <= 0)
                problems += what + " has no size\n";
            // What a scrolled panel holds may lie beyond its visible part.
            else if (!isScrolled && !client.Contains(rect))
                problems += what + " is outside the client area " + ZWxRectText(client) + "\n";
            const wxString label = ZWxShownLabel(child);
            if (!label.empty()) {
                // Each line measured in the control's font.
                int width = 0;
                int height = 0;
                for (const wxString& line : wxSplit(label, '\n', '\0')) {
                    int lineWidth = 0;
                    int lineHeight = 0;
                    child->GetTextExtent(line.empty() ? wxString(" ") : line, &lineWidth, &lineHeight);
                    width = std::max(width, lineWidth);
                    height += lineHeight;
                }
                // A push button draws its text inside a frame and padding
                // (the theme's 1 + 8 pixels a side, 1 + 4 above and below).
                if (child->IsKindOf(wxCLASSINFO(wxButton)) || child->IsKindOf(wxCLASSINFO(wxToggleButton))) {
                    width += 2 * kButtonSide;
                    height += 2 * kButtonEdge;
                }
                if (width > rect.width || height > rect.height)
                    problems += what + " is smaller than its text (" + std::to_string(width) + "x" +
                                std::to_string(height) + ")\n";
            }
            // A read-only field shows its whole value: nobody can scroll it.
            if (child->IsKindOf(wxCLASSINFO(wxTextCtrl)) && child->HasFlag(wxTE_READONLY) &&
                !child->HasFlag(wxTE_MULTILINE)) {
                auto* field = static_cast<wxTextCtrl*>(child);
                const int needed = field->GetSizeFromTextSize(field->GetTextExtent(field->GetValue()).GetWidth())
                                       .GetWidth();
                if (needed > rect.width)
                    problems += what + " \"" + field->GetValue().ToStdString(wxConvUTF8) + "\" needs " +
                                std::to_string(needed) + " pixels\n";
            }
            self(self, child, isScrolled || child->IsKindOf(wxCLASSINFO(wxScrolledWindow)));
        }
    };
    visit(visit, top, false);
    return problems;
}

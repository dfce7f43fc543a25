// TLMessageDialog: the program's own message box. A white dialog with the
// stock information, warning or error picture, the text wrapped to a fixed
// width (300 pixels at 96 dpi, 400 when wide, scaled with the screen) in
// the label look, and a right-aligned row of buttons with ids 6000, 6001...
// in the order added. ShowModal answers the pressed button's id, or
// wxID_CANCEL (5101) for Escape and the close box. Without buttons it shows
// one default "OK".
//
// The toolkit owns the dialog: once hidden it is destroyed (deferred), so
// its creator makes it with new and does not touch it after ShowModal.
// GUI thread only.
#pragma once

#include <wx/string.h>

#include <vector>

#include "Agent/App/Wx/WXDialog.h"
#include "ArborFoundation/Core/ZRef.h"

class TLGUIHelper;
class wxButton;

class TLMessageDialog : public WXDialog {
public:
    static constexpr const char* kLogTag = "MessageDialog";
    static constexpr int kFirstButtonId = 6000;
    enum ArtKind : int { kArtInformation = 0, kArtWarning = 1, kArtError = 2 };

    TLMessageDialog(const wxString& message, const wxString& title, bool isWide, wxWindow* parent);
    ~TLMessageDialog() override;

    // The new button's id (6000, 6001...); a button added after the first
    // show does not appear.
    int addButton(const wxString& label, bool isDefault);
    void setArtKind(int kind) { m_artKind = kind; }

    int ShowModal() override;
    bool Show(bool show = true) override;

    // The text width in pixels on this screen.
    int textWidth() const;
    bool isInitialized() const { return m_isInitialized; }

private:
    struct Button {
        wxString label;
        int id = 0;
        bool isDefault = false;
    };

    void buildLayout();
    void finish(int id);
    void showAppIcon();

    ZRef<TLGUIHelper> m_helper;
    wxString m_message;
    int m_artKind = kArtInformation;
    std::vector<Button> m_buttons;
    int m_nextButtonId = kFirstButtonId;
    bool m_isInitialized = false;
    bool m_isWide = false;
};

// TLTransientDialog: a WXDialog that is used once: it destroys itself when
// hidden, but never before its modal run has returned, so that the code
// that ran it reads its results right after ShowModal (the window goes when
// that code returns to the event loop). endWith ends it with a code: the
// modal run when modal, else the code becomes the return code and it hides.
// The show line ("shown [%d]." or "shown %d.") goes under the log tag.
//
// GUI thread only.
#pragma once

#include "Agent/App/Wx/WXDialog.h"

class wxShowEvent;

class TLTransientDialog : public WXDialog {
public:
    enum class ShowLog { kBracketed, kPlain, kNone };

    static void endDialog(wxDialog* dialog, int code);
    void endWith(int code) { endDialog(this, code); }

    int ShowModal() override;

protected:
    TLTransientDialog(wxWindow* parent, wxWindowID id, const wxString& title, const char* logTag,
                      ShowLog showLog = ShowLog::kBracketed, long style = wxDEFAULT_DIALOG_STYLE);
    ~TLTransientDialog() override;

    // Called on each show and hide, before the window may go.
    virtual void shownChanged(bool isShown) {}

    const char* m_logTag;

private:
    void onShow(wxShowEvent& event);
    void destroyLater();

    const ShowLog m_showLog;
    bool m_isInModalRun = false;
    bool m_isHiddenInModalRun = false;
};

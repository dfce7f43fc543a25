// TLPasswordRequester: the settings password dialog's behaviour, apart from
// its window. The window (one modal dialog: a label, a password field, an
// error label, "Enter" and "Cancel") reports the field's text and the Enter
// key or button; the requester keeps the Enter button enabled exactly when
// the field holds text, checks the password with the settings lock and
// either ends the dialog with kEndOK or shows "Invalid password".
//
// The window is made by the presenter that the GUI side installs; without
// one, run answers kEndCancel at once, as a dialog the user closed.
//
// Threads: the GUI thread. Log tag "PasswordRequster".
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class TLASettingsAuthController;
class TLPasswordRequester;
class ZString;

// What the requester changes in its window. The window holds the requester
// and clears the view (setView(nullptr)) before it goes.
class MTLPasswordRequesterView {
public:
    virtual void setFieldEnabled(bool isEnabled) = 0;
    virtual void setEnterEnabled(bool isEnabled) = 0;
    // Empty text clears the error label.
    virtual void setErrorText(const ZString* text) = 0;
    // Lays the content out again after a label changed.
    virtual void relayout() = 0;
    // Ends the modal loop with the code (hides the window when it is not
    // modal).
    virtual void endModal(int32_t code) = 0;

protected:
    ~MTLPasswordRequesterView() = default;
};

class TLPasswordRequester : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The dialog's ends: the window toolkit's OK and Cancel identifiers.
    static constexpr int32_t kEndOK = 5100;
    static constexpr int32_t kEndCancel = 5101;

    // Shows the requester's window modally over the parent window (may be
    // null) and answers how it ended.
    using Presenter = int32_t (*)(TLPasswordRequester* requester, void* parentWindow);
    // The GUI side installs its presenter once, before main. Answers the
    // presenter it replaces.
    static Presenter setPresenter(Presenter presenter);
    static bool hasPresenter();

    // A requester that checks passwords with the controller (retained).
    static ZRef<TLPasswordRequester> create(TLASettingsAuthController* controller);

    void* conformsTo(ZClassName name) override;

    // The window's events.
    void setView(MTLPasswordRequesterView* view);
    void fieldTextChanged(const ZString* text);
    void enterKeyPressed();
    void enterClicked();
    // Enables or disables the password field (the Enter button follows the
    // text, or goes off with the field).
    void setInputEnabled(bool isEnabled);

    // Shows the window through the presenter; kEndCancel without one.
    int32_t run(void* parentWindow);

    // The state the window shows.
    bool isFieldEnabled() const { return m_isFieldEnabled; }
    bool isEnterEnabled() const { return m_isEnterEnabled; }
    ZString* errorText() const { return m_errorText.get(); }

protected:
    explicit TLPasswordRequester(TLASettingsAuthController* controller);
    ~TLPasswordRequester() override;

private:
    // Enter follows the text, the error label empties, the layout is redone.
    void refresh();
    void verify();

    ZRef<TLASettingsAuthController> m_controller;
    MTLPasswordRequesterView* m_view = nullptr;  // the window; cleared by it before it goes
    ZRef<ZString> m_text;                        // the field's text
    ZRef<ZString> m_errorText;
    bool m_isFieldEnabled = true;
    bool m_isEnterEnabled = false;
};

// TLWindowDisabler: knows the program's long-lived top-level windows (they
// register themselves) and disables all of them but one while a question is
// open, then enables again exactly the ones it disabled. Brackets do not
// nest: a second disableAll while disabled changes nothing, and the first
// enableAll ends the bracket.
//
// One shared instance (sharedDisabler, registered as "TLWindowDisabler").
// Registration may come from any thread (under the lock); disabling and
// enabling run on the GUI thread.
#pragma once

#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class wxWindow;
class ZMutex;

class TLWindowDisabler : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "WindowDisabler";

    static ZRef<TLWindowDisabler> sharedDisabler();
    // A disabler of its own (the registry's creator; tests).
    static ZRef<TLWindowDisabler> create();
    void* conformsTo(ZClassName name) override;

    // Null is ignored; a window registered already stays once.
    void addWindow(wxWindow* window);
    void removeWindow(wxWindow* window);
    // Disables every registered window but the one given (which may be
    // null), remembering those that were disabled already.
    void disableAll(wxWindow* except);
    // Enables every registered window it did not find disabled.
    void enableAll();

    size_t windowCount() const;
    bool isDisabled() const;

protected:
    TLWindowDisabler();
    ~TLWindowDisabler() override;

private:
    ZRef<ZMutex> m_lock;                    // guards the fields below
    std::vector<wxWindow*> m_windows;        // not owned, in registration order
    std::vector<wxWindow*> m_alreadyDisabled;
    bool m_isDisabled = false;
};

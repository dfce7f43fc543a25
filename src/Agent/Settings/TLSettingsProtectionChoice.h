// TLSettingsProtectionChoice: the settings protection change a settings
// pane holds while it is open. A choice (none, administrator, or a custom
// password) becomes pending only when the settings lock accepts it; it is
// handed to the lock once, when the pane is applied, and dropped otherwise.
// A pending password is kept in a buffer of its own, wiped when the change
// is applied, replaced or dropped (and when the object goes); it is never
// logged.
//
// GUI thread only (like the settings lock). Log tag "PaneSettings".
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLASettingsAuthController;
class ZString;

class TLSettingsProtectionChoice : public ZObject {
    Z_DECLARE_CLASS();

public:
    // lock: the settings lock (may be null: then the stored type reads as
    // none and nothing can be applied).
    static ZRef<TLSettingsProtectionChoice> create(TLASettingsAuthController* lock);
    void* conformsTo(ZClassName name) override;

    bool isPending() const { return m_isPending; }
    // The pending type while a change is pending, else the lock's type.
    int32_t effectiveType() const;
    // Makes (type, password) the pending change when the lock can apply it
    // (any earlier pending password is wiped); false, and nothing changes,
    // when it cannot. The password matters only for the custom type.
    bool choose(int32_t type, const ZString* password);
    // The old-password check of the password editor: the pending password
    // while one is pending (the lock does not know it yet), else the lock's
    // check against the stored hash.
    bool checkOldPassword(const ZString* typed) const;
    // The same as a selector's method (the password editor's check).
    bool checkTypedPassword(ZString* typed) { return checkOldPassword(typed); }
    // Hands a pending change to the lock and drops it, whatever the lock
    // answers. kZOK when nothing was pending; the lock's failure otherwise.
    ZResult apply();
    // Forgets a pending change and wipes its password.
    void drop();

protected:
    explicit TLSettingsProtectionChoice(TLASettingsAuthController* lock);
    ~TLSettingsProtectionChoice() override;

private:
    void wipePassword();

    ZRef<TLASettingsAuthController> m_lock;
    bool m_isPending = false;
    int32_t m_type = 1;          // meaningful only while pending
    std::u16string m_password;   // the pending custom password; wiped, never logged
    bool m_hasPassword = false;  // a password (possibly empty) is pending
};

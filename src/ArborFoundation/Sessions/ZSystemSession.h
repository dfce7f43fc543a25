// ZSystemSession: one user session of the computer as the session manager
// lists it: its id, user, domain, connect and lock state, protocol and
// whether it is attached to the physical console. The platform's record class
// implements it; records are made by the session manager, never through the
// class registry.
//
// Any thread: every operation reads the record under its own lock.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZSystemSession : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The session id as decimal text ("1"), a new string each call. Callers
    // name sessions by this text everywhere.
    virtual ZRef<ZString> sessionID() const = 0;
    // The logged-on user's name; empty when nobody is logged on.
    virtual ZRef<ZString> userName() const = 0;
    // The user's domain; "." for a local account.
    virtual ZRef<ZString> domainName() const = 0;
    // A text shown after the lock state; null on this platform.
    virtual ZRef<ZString> lockDetail() const = 0;
    virtual bool isOnConsole() const = 0;
    // True for the logon screen (no user) and for a locked session: such a
    // session counts as the system's own.
    virtual bool isRoot() const = 0;
    // "console", "citrix", "rdp" or "unknown".
    virtual ZRef<ZString> type() const = 0;
    // True while the session is active, connected or being connected.
    virtual bool isActive() const = 0;
    // Always false on this platform.
    virtual bool platformFlagA() const = 0;
    // Whether the user (a name, optionally with a domain or as user@realm)
    // owns the session: the same account, or, with allowAdministrator, an
    // administrator (shown by userToken, a ZSystemUserToken or null) while
    // the session's user is not one.
    virtual bool isOwnedByUser(const ZString* userName, MObject* userToken, bool allowAdministrator) = 0;
    // Always false on this platform.
    virtual bool platformFlagB() const = 0;

protected:
    ~ZSystemSession() override = default;
};

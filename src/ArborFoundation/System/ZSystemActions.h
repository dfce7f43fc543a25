// ZSystemActions: the computer-level actions of the remote-management tasks:
// sleep, restart, shut down, empty the trash, start a program in a user's
// session, and lock the session. The platform's class registers as its
// implementation; callers make a new one with ZSystemActions::create and
// release it when done.
//
// Every operation answers kZOK or -1 (logout: kZErrNotImplemented). Any
// thread; each blocks only for the request it makes.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class ZSystemActions : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A new instance of the registered implementation, or null.
    static ZRef<ZSystemActions> create();

    virtual ZResult sleep() = 0;
    // safe: running programs are not forced to close and may hold the
    // restart or shutdown back.
    virtual ZResult restart(bool safe) = 0;
    virtual ZResult shutdown(bool safe) = 0;
    // Not done here: kZErrNotImplemented, nothing changes.
    virtual ZResult logout() = 0;
    // Empties the trash of the account the process runs as.
    virtual ZResult emptyTrash() = 0;
    // Starts the program (or opens the document) at the path as the user of
    // the session with that id text, without waiting for it.
    virtual ZResult launch(const ZString* programPath, const ZString* sessionID) = 0;
    // Locks the session this process runs in.
    virtual ZResult lockWorkstation() = 0;

protected:
    ~ZSystemActions() override = default;
};

// ZScreenLocker: the screen curtain that curtain-mode and lock-screen
// requests control. An interface; the process's one locker is the class
// registry's shared instance under this name. No locker is registered on
// this system, so sharedLocker answers null, and callers treat that as "no
// locker": the screen counts as not locked.
//
// sharedLocker: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class ZScreenLocker : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The registry's shared locker, retained, or null when none is
    // registered.
    static ZRef<ZScreenLocker> sharedLocker();

    // Covers the screen, showing the message (may be null).
    virtual ZResult lock(const ZString* message, uint32_t flags) = 0;
    virtual ZResult unlock() = 0;
    virtual bool isLocked() = 0;
    // Whether this locker can work on this machine.
    virtual bool isAvailable() = 0;

protected:
    ~ZScreenLocker() override = default;
};

// ZSystemSessionDesktopHelper: which desktop of this process's session
// receives input (the user's normal desktop, or the lock screen), a tracking
// thread that tells observers when that changes, and attaching capture and
// input threads to the input desktop. The agent uses the process-wide
// instance of the registered implementation (sharedHelper).
//
// Any thread. Observers run on the tracking thread and must not wait for it.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZSelector;
class ZString;

class ZSystemSessionDesktopHelper : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The process-wide helper of the registered implementation, or null.
    static ZRef<ZSystemSessionDesktopHelper> sharedHelper();

    // Counted: the first start begins tracking, the matching last stop ends
    // it (and waits for the tracking thread).
    virtual void startTracking() = 0;
    virtual void stopTracking() = 0;
    // Makes the desktop that receives input the calling thread's desktop:
    // kZOK, or -1 when it cannot be found.
    virtual ZResult attachThreadToInputDesktop() = 0;
    // The same for a desktop named by the caller; -1 for a missing name.
    virtual ZResult attachThreadToDesktop(const ZString* desktopName) = 0;
    // The name of the desktop that receives input, or null when unknown.
    virtual ZRef<ZString> currentInputDesktopName() = 0;
    // Observers are performed, with no argument and in the order added, after
    // the input desktop changed.
    virtual void addObserver(ZRef<ZSelector> observer) = 0;
    virtual void removeObserversForTarget(const MObject* target) = 0;

protected:
    ~ZSystemSessionDesktopHelper() override = default;
};

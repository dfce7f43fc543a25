// ZCaptureThreadManager: the process's capture threads (one screen-copy
// thread, one mirror-driver thread) and which of them is current. Once the
// mirror fails, every polled source of the process uses screen copies.
//
// Registered as a class; sources use the shared instance (sharedManager).
//
// Threads: any; m_lock guards the fields. Threads are handed out retained,
// so one stays usable by a source after the manager dropped it.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZCaptureThread;

class ZCaptureThreadManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Makes a new mirror thread, or null.
    using MirrorFactory = ZRef<ZCaptureThread> (*)();

    // The registered creator: the platform's screen-copy thread, a mirror
    // thread on the platform's driver, mirror enabled when the driver finds
    // its device.
    static ZRef<ZObject> create();
    // The process's manager, or null.
    static ZRef<ZCaptureThreadManager> sharedManager();
    // A manager of its own over the given threads (tests).
    static ZRef<ZCaptureThreadManager> managerWithThreads(ZRef<ZCaptureThread> bitbltThread,
                                                          MirrorFactory mirrorFactory, bool isMirrorEnabled);

    void* conformsTo(ZClassName name) override;

    ZRef<ZCaptureThread> bitbltThread();
    // Null while screen copies are forced.
    ZRef<ZCaptureThread> mirrorThread();
    // Screen copies when forced or when the mirror is disabled, else the
    // mirror thread.
    ZRef<ZCaptureThread> currentThread();
    // Forcing drops the mirror thread (stopping its worker); lifting the
    // force makes a new one when none is held.
    void setForceBitblt(bool isForced);
    bool isForceBitblt();
    void setDemoForgeEnabled(bool isEnabled);
    bool isDemoForgeEnabled();
    // Takes the thread that failed with the code. The held mirror thread's
    // failure is absorbed (the mirror is disabled for good) and answers
    // false; any other thread answers true: the caller reports the failure.
    bool reportFailure(ZRef<ZCaptureThread> thread, int32_t code);

protected:
    ZCaptureThreadManager(ZRef<ZCaptureThread> bitbltThread, MirrorFactory mirrorFactory, bool isMirrorEnabled);
    // Stops the mirror thread's worker.
    ~ZCaptureThreadManager() override;

private:
    // Ends a dropped mirror thread's worker; m_lock not held.
    static void stopMirror(ZRef<ZCaptureThread> thread);

    std::mutex m_lock;  // guards the fields below
    bool m_isForceBitblt = false;
    bool m_isMirrorEnabled = false;
    ZRef<ZCaptureThread> m_bitbltThread;
    ZRef<ZCaptureThread> m_mirrorThread;
    MirrorFactory m_mirrorFactory = nullptr;
};

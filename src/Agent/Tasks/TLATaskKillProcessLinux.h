// TLATaskKillProcessLinux: ends one process through a pidfd, so that a
// process id taken over by another process meanwhile is never hit: SIGKILL,
// then a wait of at most 5 s for the end, in 100 ms steps that give up when
// the calling thread is cancelled. The kill type is not used.
//
// Registered as the implementation of "TLATaskKillProcess" (priority 1).
#pragma once

#include "Agent/Tasks/TLATaskKillProcess.h"

class TLATaskKillProcessLinux : public TLATaskKillProcess {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // The longest wait for one process to end (seconds).
    static constexpr double kEndWait = 5.0;

    void* conformsTo(ZClassName name) override;
    // kZOK once the process has ended; the mapped system error when it
    // cannot be reached or signalled; kZErrCancelled when the calling thread
    // was cancelled while waiting; -1 when it did not end in time.
    ZResult killProcess(int32_t pid, ZString* type) override;

protected:
    TLATaskKillProcessLinux() = default;
    ~TLATaskKillProcessLinux() override = default;
};

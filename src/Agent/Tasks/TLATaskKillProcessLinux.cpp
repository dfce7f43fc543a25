#include "Agent/Tasks/TLATaskKillProcessLinux.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLATaskKillProcessLinux);
Z_REGISTER_IMPLEMENTATION(TLATaskKillProcessLinux, TLATaskKillProcess, &TLATaskKillProcessLinux::create, 1);

namespace {
constexpr const char* kTag = "TaskKillProcessLinux";
constexpr int kStepMilliseconds = 100;
}  // namespace

ZRef<ZObject> TLATaskKillProcessLinux::create() { return ZRef<ZObject>(new TLATaskKillProcessLinux); }

void* TLATaskKillProcessLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskKillProcessLinux, TLATaskKillProcess>(this, name);
}

ZResult TLATaskKillProcessLinux::killProcess(int32_t pid, ZString*) {
    // The pidfd names this very process from here on.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (process < 0) {
        ZResult error = ZResultFromLastError();
        ZLog(kTag, this, kZLogDebug, "cannot open process %d (error %d).", pid, error.code());
        return error;
    }
    if (syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) != 0) {
        ZResult error = ZResultFromLastError();
        close(process);
        ZLog(kTag, this, kZLogDebug, "cannot end process %d (error %d).", pid, error.code());
        return error;
    }
    ZResult result = kZErrFail;
    for (int waited = 0; waited < static_cast<int>(kEndWait * 1000); waited += kStepMilliseconds) {
        if (ZThread::isCurrentThreadCancelled()) {
            result = kZErrCancelled;
            break;
        }
        pollfd ended{process, POLLIN, 0};
        const int ready = poll(&ended, 1, kStepMilliseconds);
        if (ready > 0) {
            result = kZOK;
            break;
        }
        if (ready < 0 && errno != EINTR) {
            result = ZResultFromLastError();
            break;
        }
    }
    close(process);
    if (result.failed())
        ZLog(kTag, this, kZLogWarn, "wait result is %d.", result.code());
    return result;
}

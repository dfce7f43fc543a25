#include "Agent/Tasks/TLATaskConsoleUsers.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLATaskConsoleUsers);
Z_REGISTER_IMPLEMENTATION(TLATaskConsoleUsers, TLATask, &TLATaskConsoleUsers::create, 1);

ZRef<ZObject> TLATaskConsoleUsers::create() { return ZRef<ZObject>(new TLATaskConsoleUsers); }

void* TLATaskConsoleUsers::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskConsoleUsers, TLATask>(this, name);
}

ZRef<ZString> TLATaskConsoleUsers::tag() { return ZString::constant("consoleUsers"); }

void TLATaskConsoleUsers::startWithParams(ZDictionary* params, double timeout) {
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskConsoleUsers",
                      ZSelector::createWithMethod(this, &TLATaskConsoleUsers::run));
}

void TLATaskConsoleUsers::cancel() { cancelWorker(); }

void TLATaskConsoleUsers::run() {
    if (isCancelled()) {
        ZLog(kClassName, this, kZLogDebug, "task cancelled");
        return;
    }
    notifyProgress(resultWithStatus(0).get(), /*finished=*/true);
}

#include "Agent/Tasks/TLATaskLaunchApplication.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/System/ZSystemActions.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLATaskLaunchApplication);
Z_REGISTER_IMPLEMENTATION(TLATaskLaunchApplication, TLATask, &TLATaskLaunchApplication::create, 1);

ZRef<ZObject> TLATaskLaunchApplication::create() { return ZRef<ZObject>(new TLATaskLaunchApplication); }

void* TLATaskLaunchApplication::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskLaunchApplication, TLATask>(this, name);
}

ZRef<ZString> TLATaskLaunchApplication::tag() { return ZString::constant("launchApplication"); }

void TLATaskLaunchApplication::startWithParams(ZDictionary* params, double timeout) {
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskLaunchApplication",
                      ZSelector::createWithMethod(this, &TLATaskLaunchApplication::run));
}

void TLATaskLaunchApplication::cancel() { cancelWorker(); }

void TLATaskLaunchApplication::run() {
    ZRef<ZDictionary> parameters = params();
    ZRef<ZString> application = parameters ? parameters->stringForKey(ZString::constant("application").get()) : nullptr;
    ZRef<ZString> sessionID = parameters ? parameters->stringForKey(ZString::constant("systemSessionID").get()) : nullptr;
    ZResult result = kZErrInvalidArguments;
    if (application && sessionID) {
        ZRef<ZSystemActions> actions = ZSystemActions::create();
        result = actions ? actions->launch(application.get(), sessionID.get()) : ZResult(kZErrFail);
    } else {
        ZLog(kClassName, this, kZLogInfo, "cannot launch: no %s string.", application ? "systemSessionID" : "application");
    }
    if (isCancelled()) {
        ZLog(kClassName, this, kZLogDebug, "task cancelled");
        return;
    }
    notifyProgress(resultWithStatus(result.code()).get(), /*finished=*/true);
}

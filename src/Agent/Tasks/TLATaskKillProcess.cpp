#include "Agent/Tasks/TLATaskKillProcess.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLATaskKillProcess);

namespace {
ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }
}  // namespace

void* TLATaskKillProcess::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskKillProcess, TLATask>(this, name);
}

ZRef<ZString> TLATaskKillProcess::tag() { return K("killProcess"); }

void TLATaskKillProcess::cancel() {}

void TLATaskKillProcess::startWithParams(ZDictionary* params, double) {
    ZRef<ZObject> pidsValue = params ? params->objectForKey(K("pids").get()) : nullptr;
    ZArray* pids = ZConformsTo<ZArray>(pidsValue.get());
    if (pidsValue && !pids) {
        ZLog(className(), this, kZLogInfo, "pids of the wrong kind.");
        notifyProgress(resultWithStatus(kZErrInvalidArguments).get(), /*finished=*/true);
        return;
    }
    ZRef<ZString> type = params ? params->stringForKey(K("type").get()) : nullptr;
    ZRef<ZMutableArray> errors = ZMutableArray::array();
    bool hasEnded = false;
    const uint64_t count = pids ? pids->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZObject> element = pids->objectAtIndex(i);
        ZNumber* number = ZConformsTo<ZNumber>(element.get());
        // A pid beyond 32 bits names no process.
        const int64_t value = number ? number->longLongValue() : 0;
        ZResult killed = kZErrInvalidArguments;
        if (!number)
            ZLog(className(), this, kZLogInfo, "pid of the wrong kind at %llu.", static_cast<unsigned long long>(i));
        else if (value <= 0 || value > INT32_MAX)
            ZLog(className(), this, kZLogInfo, "no such pid %lld.", static_cast<long long>(value));
        else
            killed = killProcess(static_cast<int32_t>(value), type.get());
        if (killed.ok()) {
            hasEnded = true;
            continue;
        }
        ZRef<ZMutableDictionary> error = ZMutableDictionary::dictionary();
        // Fails only when memory is short; the entry then lacks the key.
        (void)error->setOrRemoveObjectForKey(element.get(), K("pid").get());
        (void)error->setObjectForKey(ZNumber::numberWithInt(killed.code()).get(), K("status").get());
        (void)errors->addObject(error.get());
    }
    ZRef<ZMutableDictionary> result = resultWithStatus(hasEnded ? 0 : kZErrFail);
    if (errors->count() > 0)
        (void)result->setObjectForKey(errors.get(), K("errors").get());  // fails only when memory is short
    notifyProgress(result.get(), /*finished=*/true);
}

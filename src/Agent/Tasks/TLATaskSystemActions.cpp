#include "Agent/Tasks/TLATaskSystemActions.h"

#include <cstdlib>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/System/ZSystemActions.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Sessions/ZSessionSourceLogind.h"
#include "Platform/Sessions/ZWTSApiHelper.h"

Z_DEFINE_CLASS_NAME(TLATaskSystemActions);
Z_REGISTER_IMPLEMENTATION(TLATaskSystemActions, TLATask, &TLATaskSystemActions::create, 1);

namespace {

ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }

bool isNamed(const ZString* text, const char* literal) { return text && text->isEqual(K(literal).get()); }

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 && *utf8 ? utf8 : "<empty>";
}

// The numeric id of a session's id text; false when it is not one.
bool numericID(const ZString* text, uint32_t& id) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    if (!utf8 || *utf8 < '0' || *utf8 > '9')
        return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(utf8, &end, 10);
    if (*end != '\0' || value > UINT32_MAX)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

ZRef<ZObject> TLATaskSystemActions::create() { return ZRef<ZObject>(new TLATaskSystemActions); }

void* TLATaskSystemActions::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskSystemActions, TLATask>(this, name);
}

ZRef<ZString> TLATaskSystemActions::tag() { return K("system"); }

bool TLATaskSystemActions::wantsSessionAgent(ZDictionary* params) {
    return params && isNamed(params->stringForKey(K("action_type").get()).get(), "emptyTrash");
}

void TLATaskSystemActions::startWithParams(ZDictionary* params, double timeout) {
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskSystemActions",
                      ZSelector::createWithMethod(this, &TLATaskSystemActions::run));
}

void TLATaskSystemActions::cancel() { cancelWorker(); }

void TLATaskSystemActions::run() {
    ZRef<ZDictionary> parameters = params();
    ZRef<ZString> action = parameters ? parameters->stringForKey(K("action_type").get()) : nullptr;
    bool isSleep = false;
    ZResult result = perform(action.get(), parameters.get(), &isSleep);
    if (isCancelled())
        return;
    ZRef<ZMutableDictionary> report = resultWithStatus(result.code());
    if (isSleep)  // fails only when memory is short; the result then lacks the key
        (void)report->setObjectForKey(ZNumber::numberWithUnsignedLongLong(nextSequence()).get(), K("seq").get());
    notifyProgress(report.get(), /*finished=*/true);
}

ZResult TLATaskSystemActions::perform(const ZString* action, ZDictionary* parameters, bool* isSleep) {
    if (!action) {
        ZLog(kClassName, this, kZLogInfo, "no action_type string.");
        return kZErrInvalidArguments;
    }
    ZRef<ZSystemActions> actions = ZSystemActions::create();
    if (isNamed(action, "sleep")) {
        *isSleep = true;
        ZRef<ZMutableDictionary> before = resultWithStatus(0);
        // Fails only when memory is short; the result then lacks the key.
        (void)before->setObjectForKey(ZNumber::numberWithUnsignedLongLong(nextSequence()).get(), K("seq").get());
        notifyProgress(before.get(), /*finished=*/false);
        return actions ? actions->sleep() : ZResult(kZErrFail);
    }
    if (isNamed(action, "emptyTrash"))
        return actions ? actions->emptyTrash() : ZResult(kZErrFail);
    if (isNamed(action, "logout")) {
        ZRef<ZObject> sessionValue = parameters->objectForKey(K("systemSessionID").get());
        ZString* sessionID = ZConformsTo<ZString>(sessionValue.get());
        if (sessionValue && !sessionID) {
            ZLog(kClassName, this, kZLogInfo, "systemSessionID of the wrong kind.");
            return kZErrInvalidArguments;
        }
        return logoff(sessionID);
    }
    if (isNamed(action, "lockWorkstation"))
        return actions ? actions->lockWorkstation() : ZResult(kZErrFail);
    const bool isRestart = isNamed(action, "restart");
    if (isRestart || isNamed(action, "shutdown")) {
        ZRef<ZObject> forceValue = parameters->objectForKey(K("force").get());
        ZNumber* force = ZConformsTo<ZNumber>(forceValue.get());
        if (forceValue && !force) {
            ZLog(kClassName, this, kZLogInfo, "force of the wrong kind.");
            return kZErrInvalidArguments;
        }
        // Forced only when asked for: safe lets programs refuse to close.
        const bool safe = !(force && force->boolValue());
        if (!actions)
            return kZErrFail;
        return isRestart ? actions->restart(safe) : actions->shutdown(safe);
    }
    ZLog(kClassName, this, kZLogInfo, "unknown action_type %s.", textOf(action));
    return kZErrInvalidArguments;
}

ZResult TLATaskSystemActions::logoff(const ZString* sessionID) {
    ZLog(kClassName, this, kZLogInfo, "attempting to logoff, session [%s].", textOf(sessionID));
    ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager();
    ZRef<ZSystemSession> session;
    if (sessionID && sessionID->length() > 0) {
        session = manager ? manager->sessionWithID(sessionID) : nullptr;
        if (!session) {
            ZLog(kClassName, this, kZLogDebug, "cannot find session with id [%s].", textOf(sessionID));
            return kZErrFail;
        }
    } else {
        ZLog(kClassName, this, kZLogDebug, "empty session id, trying console session.");
        session = manager ? manager->currentConsoleSession() : nullptr;
        if (!session) {
            ZLog(kClassName, this, kZLogDebug, "no console session.");
            return kZErrFail;
        }
        if (session->isRoot()) {
            ZLog(kClassName, this, kZLogDebug, "console session is login.");
            return kZOK;
        }
        ZLog(kClassName, this, kZLogDebug, "console session id [%s].", textOf(session->sessionID().get()));
    }
    uint32_t id = 0;
    if (!numericID(session->sessionID().get(), id)) {
        ZLog(kClassName, this, kZLogWarn, "logoff failed with error [%lu].", 0ul);
        return kZErrFail;
    }
    // logind names the session; a table session without a name of its own
    // goes by its id.
    ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::sharedInstance();
    ZSessionEntry entry;
    std::string name = helper && helper->sessionEntry(id, entry).ok() && !entry.logindName.empty()
                           ? entry.logindName
                           : ZSessionSourceLogind::nameFromSessionID(id);
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    ZResult ended = power ? power->terminateSession(name) : ZResult(kZErrFail);
    if (ended.failed()) {
        ZLog(kClassName, this, kZLogWarn, "logoff failed with error [%lu].", static_cast<unsigned long>(-ended.code()));
        return kZErrFail;
    }
    return kZOK;
}

// How the cloud agent routes the gateway's tasks: the permission check, the
// task made by its tag, handed to a session agent or run in the service
// with its results reported; and the post-mortem of an agent update.
#include <string>

#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Tasks/TLATask.h"
#include "Shared/Tasks/TLATaskUpdateAgent.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLAgent.h"

namespace {
constexpr const char* kLogTag = "TLAgent";

ZRef<ZString> K(const char* key) { return ZString::constant(key); }

const char* textOrNull(const ZString* text) { return text && text->UTF8String() ? text->UTF8String() : "(null)"; }

// Whether the permissions allow a task of the tag; tags outside the table
// never are.
bool isTaskPermitted(const ZString* tag, const ZDictionary* permissions) {
    const auto has = [&](const char* name) { return permissions && permissions->boolForKey(K(name).get()); };
    const auto is = [&](const char* name) { return tag->isEqual(K(name).get()); };
    if (is("systemReport"))
        return has("system_reporting");
    if (is("appsRequest") || is("launchApplication") || is("system"))
        return has("system_actions");
    if (is("consoleUsers"))
        return has("system_actions") || has("remote_console");
    if (is("execute"))
        return has("remote_console");
    if (is("screenshot"))
        return has("screenshot");
    if (is("uploadLogs"))
        return true;
    // An agent update replaces the installed programs: only with the
    // permission the other tags need too.
    if (is("updateAgent"))
        return has("auto_update");
    return false;
}
}  // namespace

void TLAgent::handleTaskAction(const ZDictionary* action) {
    ZLog(kLogTag, this, kZLogDebug, "performing taskServer action:");
    ZLog(kLogTag, this, kZLogDebug, "%N", static_cast<const ZObject*>(action));
    ZRef<ZString> tag = action->stringForKey(K("action").get());
    ZRef<ZString> token = action->stringForKey(K("token").get());
    int32_t status = kTaskNoClass;
    const auto isUpdateRunning = [&] {
        for (const auto& [key, task] : m_tasks) {
            ZRef<ZString> running = task->tag();
            if (running && running->isEqual(K("updateAgent").get()))
                return true;
        }
        return false;
    };
    if (!tag) {
        // Nothing to run and nothing to cancel.
    } else if (tag->isEqual(K("cancelTask").get())) {
        // Tasks handed to a session agent are not tracked here: only one
        // running in the service is cancelled.
        if (ZRef<ZString> related = action->stringForKey(K("relatedTaskToken").get())) {
            auto found = m_tasks.find(ZStringToUTF8(related.get()));
            if (found != m_tasks.end()) {
                ZLog(kLogTag, this, kZLogDebug, "cancelling task %s", textOrNull(related.get()));
                ZRef<TLATask> task = found->second;
                m_tasks.erase(found);
                task->progressObservers.removeCallbacksForTarget(this);
                task->cancel();
            }
            status = 0;
        }
    } else if (tag->isEqual(K("updateAgent").get()) && isUpdateRunning()) {
        ZLog(kLogTag, this, kZLogDebug, "update agent task: already started.");
        status = kTaskUpdateRunning;
    } else if (!isTaskPermitted(tag.get(),
                                m_settings->settings()->dictionaryForKey(K(kTLAgentSettingPermissions).get()).get())) {
        status = kTaskNotPermitted;
    } else if (startTask(action)) {
        return;  // it reports by itself, or a session agent does
    }
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    ZRef<ZNumber> code = ZNumber::numberWithInt(status);
    if (!result || !code || result->setObjectForKey(code.get(), K("status").get()).failed() ||
        (tag && result->setObjectForKey(tag.get(), K("action").get()).failed()) ||
        result->setBoolForKey(true, K("finished").get()).failed() ||
        (token && result->setObjectForKey(token.get(), K("token").get()).failed())) {
        ZLog(kLogTag, this, kZLogWarn, "task result not made: out of memory");
        return;
    }
    sendTaskResults(result.get());
}

bool TLAgent::startTask(const ZDictionary* parameters) {
    ZRef<ZString> tag = parameters->stringForKey(K("action").get());
    ZRef<ZString> token = parameters->stringForKey(K("token").get());
    ZRef<TLATask> task = TLATask::taskForTag(tag.get());
    if (!task) {
        ZLog(kLogTag, this, kZLogDebug, "cannot instantiate task for tag %s", textOrNull(tag.get()));
        return false;
    }
    ZLog(kLogTag, this, kZLogDebug, "starting task %s (%s)", textOrNull(tag.get()), textOrNull(token.get()));
    auto* params = const_cast<ZDictionary*>(parameters);
    if (task->wantsSessionAgent(params)) {
        // The session agent reports through "taskResults"; this object goes.
        ZLog(kLogTag, this, kZLogDebug, "task wants session agent.");
        taskObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(params));
        return true;
    }
    ZLog(kLogTag, this, kZLogDebug, "task wants daemon.");
    m_tasks[ZStringToUTF8(token.get())] = task;
    task->progressObservers.add(ZSelector::createWithMethod(this, &TLAgent::taskProgressed));
    task->setToken(token.get(), /*discardResult=*/false);
    task->startWithParams(params, TLATask::kStartTimeout);
    return true;
}

void TLAgent::taskProgressed(MObject* task, MObject* result, bool finished) {
    ZRef<ZMutableDictionary> progress = ZMutableDictionary::dictionary();
    if (!progress || !task || progress->setObjectForKey(task, K("task").get()).failed() ||
        (result && progress->setObjectForKey(result, K("result").get()).failed()) ||
        progress->setBoolForKey(finished, K("finished").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "task progress lost: out of memory");
        return;
    }
    ZResult posted = ZPerformOnMainThread(
        ZSelector::createWithMethod(this, &TLAgent::taskDidProgress)->bind(progress.get()),
        /*runNowIfOnMainThread=*/false);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "task progress lost: %d", posted.code());
}

void TLAgent::taskDidProgress(ZDictionary* progress) {
    ZRef<ZObject> object = progress->objectForKey(K("task").get());
    TLATask* task = ZConformsTo<TLATask>(object.get());
    if (!task)
        return;
    ZRef<ZString> tag = task->tag();
    ZRef<ZString> token = task->token();
    const bool finished = progress->boolForKey(K("finished").get());
    // A task cancelled (or forgotten) since it reported is heard no more.
    auto found = m_tasks.find(ZStringToUTF8(token.get()));
    if (found == m_tasks.end() || found->second.get() != task)
        return;
    ZLog(kLogTag, this, kZLogDebug, "task %s (%s) execution progress, finished %d.", textOrNull(tag.get()),
         textOrNull(token.get()), finished ? 1 : 0);
    if (finished) {
        task->progressObservers.removeCallbacksForTarget(this);
        m_tasks.erase(found);
    }
    ZRef<ZMutableDictionary> body = ZMutableDictionary::dictionary();
    ZRef<ZDictionary> result = progress->dictionaryForKey(K("result").get());
    if (!body || (tag && body->setObjectForKey(tag.get(), K("action").get()).failed()) ||
        (token && body->setObjectForKey(token.get(), K("token").get()).failed()) ||
        body->setBoolForKey(finished, K("finished").get()).failed() ||
        (result && body->addEntriesFromDictionary(result.get()).failed())) {
        ZLog(kLogTag, this, kZLogWarn, "task result not made: out of memory");
        return;
    }
    sendTaskResults(body.get());
}

void TLAgent::forgetTasks() {
    for (const auto& [token, task] : m_tasks) {
        task->progressObservers.removeCallbacksForTarget(this);
        task->cancel();
    }
    m_tasks.clear();
}

void TLAgent::sendUpdateAgentPostMortem() {
    ZRef<ZString> token = TLATaskUpdateAgent::savedToken();
    if (!token)
        return;
    ZLog(kLogTag, this, kZLogDebug, "sending UpdateAgent task post-mortem data, token: [%s].", textOrNull(token.get()));
    ZRef<ZMutableDictionary> body = ZMutableDictionary::dictionary();
    ZRef<ZNumber> seq = ZNumber::numberWithUnsignedLongLong(TLATaskUpdateAgent::savedSeq());
    if (!body || !seq || body->setObjectForKey(K("updateAgent").get(), K("action").get()).failed() ||
        body->setObjectForKey(token.get(), K("token").get()).failed() ||
        body->setObjectForKey(seq.get(), K("seq").get()).failed() ||
        body->setBoolForKey(true, K("finished").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "post-mortem not made: out of memory");
        return;
    }
    if (ZRef<ZMutableDictionary> saved = TLATaskUpdateAgent::postMortemResult()) {
        if (body->addEntriesFromDictionary(saved.get()).failed()) {
            ZLog(kLogTag, this, kZLogWarn, "post-mortem not made: out of memory");
            return;
        }
    }
    sendTaskResults(body.get());
    TLATaskUpdateAgent::clearPostMortem();
}

#include "Shared/Tasks/TLATask.h"

#include <utility>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLATask);

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

ZRef<TLATask> TLATask::taskForTag(const ZString* tag) {
    if (!tag)
        return nullptr;
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(true, kClassName);
    for (int64_t i = 0; i < count; ++i) {
        // A new object every time; those that do not match go at once.
        ZRef<ZObject> object = registry->createInstance(true, kClassName, i);
        ZRef<TLATask> task(ZConformsTo<TLATask>(object));
        ZRef<ZString> taskTag = task ? task->tag() : nullptr;
        if (taskTag && taskTag->isEqual(tag))
            return task;
    }
    return nullptr;
}

ZRef<ZMutableDictionary> TLATask::resultWithStatus(int32_t status) {
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    // Fails only when memory is short; the reader then sees no status.
    (void)result->setObjectForKey(ZNumber::numberWithInt(status).get(), ZString::constant("status").get());
    return result;
}

TLATask::~TLATask() = default;

void* TLATask::conformsTo(ZClassName name) { return ZConformsToChain<TLATask, ZObject>(this, name); }

bool TLATask::wantsSessionAgent(ZDictionary*) { return false; }

void TLATask::setToken(ZString* token, bool discardResult) {
    Lock lock(m_lock);
    m_token.reset(token);
    m_discardsResult = discardResult;
}

ZRef<ZString> TLATask::token() {
    Lock lock(m_lock);
    return m_token;
}

bool TLATask::discardsResult() {
    Lock lock(m_lock);
    return m_discardsResult;
}

void TLATask::notifyProgress(ZDictionary* result, bool finished) {
    progressObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(result), finished);
}

uint64_t TLATask::nextSequence() {
    Lock lock(m_lock);
    return m_sequence++;
}

ZResult TLATask::startWorker(ZDictionary* params, double timeout, const char* threadName, ZRef<ZSelector> body) {
    ZRef<ZThread> worker;
    ZResult made = ZThread::detachNewThread(worker, std::move(body), threadName, /*registered=*/true);
    {
        Lock lock(m_lock);
        m_params.reset(params);
        m_timeout = timeout;
        m_isCancelled = false;
        if (made.ok())
            m_worker = worker;
    }
    ZResult started = made.ok() ? worker->start() : made;
    if (started.failed())
        ZLog(className(), this, kZLogWarn, "cannot start the thread %s: %d.", threadName, started.code());
    return started;
}

void TLATask::cancelWorker() {
    ZRef<ZThread> worker;
    {
        Lock lock(m_lock);
        m_isCancelled = true;
        worker = m_worker;
    }
    if (worker)
        worker->cancel();
}

bool TLATask::isCancelled() {
    Lock lock(m_lock);
    return m_isCancelled;
}

ZRef<ZDictionary> TLATask::params() {
    Lock lock(m_lock);
    return m_params;
}

#include "ArborFoundation/Operations/ZOperationQueueThread.h"

#include <new>
#include <utility>

#include "ArborFoundation/Operations/ZOperation.h"
#include "ArborFoundation/Operations/ZOperationQueue.h"
#include "ArborFoundation/Operations/ZOperationWaiter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"

Z_DEFINE_CLASS_NAME(ZOperationQueueThread);

ZOperationQueueThread::ZOperationQueueThread() = default;

ZOperationQueueThread::~ZOperationQueueThread() {
    // Only reached once the thread has let go of the worker (or never ran),
    // so nothing runs here any more; whatever is still assigned counts as
    // cancelled.
    stop();
    if (m_completion)
        m_completion->releaseTarget();
}

ZRef<ZOperationQueueThread> ZOperationQueueThread::workerForQueue(ZOperationQueue* queue) {
    if (!queue)
        return nullptr;
    ZRef<ZOperationQueueThread> worker(new ZOperationQueueThread);
    // Set before the thread exists, so it needs no lock; a worker whose
    // thread cannot start lets the queue go with itself.
    worker->m_queue = ZRef<ZOperationQueue>(queue);
    ZRef<ZThread> thread;
    if (ZThread::detachNewThread(thread, ZSelector::createWithMethod(worker.get(), &ZOperationQueueThread::run),
                                 "ZOperationQueueThread", /*registered=*/true)
            .failed())
        return nullptr;
    if (thread->start().failed())
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(worker->m_lock);
    worker->m_thread = std::move(thread);
    return worker;
}

void* ZOperationQueueThread::conformsTo(ZClassName name) {
    return ZConformsToChain<ZOperationQueueThread, ZObject, MCancellable>(this, name);
}

bool ZOperationQueueThread::assignOperation(ZRef<ZOperation> operation, ZRef<ZSelector> completion,
                                            ZRef<ZOperationWaiter> waiter) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_isStopped)
        return false;
    m_operation = std::move(operation);
    m_completion = std::move(completion);
    m_waiter = std::move(waiter);
    m_isCurrentCancelled = false;
    return true;
}

void ZOperationQueueThread::cancelOperation(ZOperation* operation) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!operation || m_operation.get() != operation || m_isStopped)
        return;
    cancelCurrentLocked();
}

void ZOperationQueueThread::stop() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_isStopped)
        return;
    cancelCurrentLocked();
    m_isStopped = true;
    m_isCurrentCancelled = true;
}

bool ZOperationQueueThread::isStopped() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_isStopped;
}

void ZOperationQueueThread::cancel() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_isStopped)
        cancelCurrentLocked();
}

void ZOperationQueueThread::cancelCurrentLocked() {
    if (!m_operation || m_isCurrentCancelled)
        return;
    m_isCurrentCancelled = true;
    // Both are leaves: the operation's flag and the waiter's condition take
    // only their own locks.
    m_operation->markCancelled();
    if (ZRef<ZOperationWaiter> waiter = std::move(m_waiter))
        waiter->wake();
}

void ZOperationQueueThread::run() {
    ZRef<ZThread> thread = ZThread::currentThread();
    if (thread)
        thread->addCancellable(this);

    for (;;) {
        if (ZThread::isCurrentThreadCancelled()) {
            ZRef<ZOperationQueue> queue;
            {
                std::lock_guard<std::recursive_mutex> guard(m_lock);
                if (!m_isStopped)
                    queue = m_queue;
            }
            if (queue)
                queue->workerDidEnd(this);
            stop();
            break;
        }

        ZRef<ZOperation> operation;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            if (m_isStopped)
                break;
            operation = m_operation;
        }
        if (!operation) {
            ZThread::sleep(kIdlePollSeconds);
            continue;
        }

        operation->main();

        ZRef<ZOperationWaiter> waiter;
        ZRef<ZSelector> completion;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            if (!m_isCurrentCancelled) {
                waiter = std::move(m_waiter);
                completion = m_completion;
            }
        }
        if (waiter)
            waiter->wake();
        if (completion)
            completion->perform();

        ZRef<ZSelector> finishedCompletion;
        ZRef<ZOperationQueue> queue;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            m_operation = nullptr;
            m_waiter = nullptr;  // a cancelled operation's waiter was woken by the canceller
            finishedCompletion = std::move(m_completion);
            if (!m_isStopped)
                queue = m_queue;
        }
        if (finishedCompletion)
            finishedCompletion->releaseTarget();
        // A worker whose thread was cancelled does not ask for more work; the
        // next turn of the loop takes it out of the queue.
        if (queue && !ZThread::isCurrentThreadCancelled())
            queue->operationFinished(this, operation.get());
    }

    // What was handed over but never started counts as cancelled (stop woke
    // its waiter); the references go outside the lock.
    ZRef<ZOperation> unstarted;
    ZRef<ZSelector> unstartedCompletion;
    ZRef<ZOperationQueue> queue;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        unstarted = std::move(m_operation);
        unstartedCompletion = std::move(m_completion);
        m_waiter = nullptr;
        queue = std::move(m_queue);
    }
    if (unstartedCompletion)
        unstartedCompletion->releaseTarget();
    if (thread)
        thread->removeCancellable(this);
}

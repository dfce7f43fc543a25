#include "ArborFoundation/Operations/ZOperationQueue.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Operations/ZOperation.h"
#include "ArborFoundation/Operations/ZOperationQueueThread.h"
#include "ArborFoundation/Operations/ZOperationWaiter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZTimer.h"

Z_DEFINE_CLASS_NAME(ZOperationQueue);
Z_REGISTER_CLASS(ZOperationQueue, &ZOperationQueue::create);

namespace {
constexpr const char* kTag = "ZOperationQueue";
}  // namespace

// An operation waiting for a worker: with a completion (target retained) or
// a waiter, or neither.
struct ZOperationQueue::Pending {
    ZRef<ZOperation> operation;
    ZRef<ZSelector> completion;
    ZRef<ZOperationWaiter> waiter;
};

// A running operation and the worker running it.
struct ZOperationQueue::Busy {
    ZRef<ZOperation> operation;
    ZRef<ZOperationQueueThread> worker;
};

// What a locked section lets go of once the queue lock is left: timers to
// invalidate (a firing timer holds its own lock and then takes ours), and
// workers and operations whose release may run destructors. Declared before
// the lock guard, so it is finished after the guard has unlocked.
struct ZOperationQueue::Leftovers {
    std::vector<ZRef<ZTimer>> timers;
    std::vector<ZRef<ZOperationQueueThread>> workers;
    std::vector<ZRef<ZOperation>> operations;

    Leftovers() = default;
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    ~Leftovers() {
        for (const ZRef<ZTimer>& timer : timers)
            timer->invalidate();
    }
};

ZOperationQueue::ZOperationQueue() = default;

ZOperationQueue::~ZOperationQueue() {
    // Workers keep the queue alive, so none is left by now; cancel drops the
    // idle timer, waiting for a fire in progress to be over.
    cancel();
    // Nobody can wait here (a waiter keeps the queue alive); whatever is
    // still pending never runs.
    for (Pending& pending : m_pending) {
        if (pending.waiter) {
            pending.operation->markCancelled();
            pending.waiter->wake();
        }
        if (pending.completion)
            pending.completion->releaseTarget();
    }
}

ZRef<ZOperationQueue> ZOperationQueue::sharedQueue() { return ZSharedInstance<ZOperationQueue>(); }

ZRef<ZObject> ZOperationQueue::create() { return ZRef<ZObject>(new ZOperationQueue); }

ZRef<ZOperationQueue> ZOperationQueue::queue() { return ZRef<ZOperationQueue>(new ZOperationQueue); }

void* ZOperationQueue::conformsTo(ZClassName name) {
    return ZConformsToChain<ZOperationQueue, ZObject, MCancellable>(this, name);
}

void ZOperationQueue::addOperation(ZOperation* operation, ZRef<ZSelector> completion) {
    if (!operation)
        return;
    Leftovers leftovers;
    std::unique_lock<std::recursive_mutex> guard(m_queueLock);
    if (completion)
        completion->retainTarget();
    m_pending.push_back(Pending{ZRef<ZOperation>(operation), std::move(completion), nullptr});
    dispatch(leftovers, guard);
}

ZResult ZOperationQueue::addOperationAndWait(ZOperation* operation) {
    if (!operation)
        return kZErrInvalidArguments;
    ZRef<ZOperationWaiter> waiter = ZOperationWaiter::create();
    if (!waiter)
        return kZErrFail;
    ZRef<ZOperation> held(operation);
    ZRef<ZOperationQueue> keepAlive(this);

    // A cancelled waiting thread (the program is ending) stops waiting. The
    // flag is read after the waiter is added, so a cancel cannot slip between.
    ZRef<ZThread> thread = ZThread::currentThread();
    if (thread) {
        thread->addCancellable(waiter.get());
        if (thread->isCancelled())
            waiter->cancel();
    }

    {
        Leftovers leftovers;
        std::unique_lock<std::recursive_mutex> guard(m_queueLock);
        m_pending.push_back(Pending{held, nullptr, waiter});
        dispatch(leftovers, guard);
    }
    {
        std::unique_lock<std::recursive_mutex> guard(m_queueLock);
        waiter->waitWithLock(m_queueLock);
    }

    if (thread)
        thread->removeCancellable(waiter.get());
    if (waiter->wasInterrupted()) {
        // The caller gives up on the operation: it no longer needs to run.
        cancelOperation(operation);
    }
    return operation->isCancelled() ? kZErrCancelled : kZOK;
}

void ZOperationQueue::cancelOperation(ZOperation* operation) {
    if (!operation)
        return;
    operation->markCancelled();
    Leftovers leftovers;
    std::unique_lock<std::recursive_mutex> guard(m_queueLock);
    for (const Busy& busy : m_busy) {
        if (busy.operation.get() == operation)
            busy.worker->cancelOperation(operation);
    }
    dispatch(leftovers, guard);
}

void ZOperationQueue::cancel() {
    Leftovers leftovers;
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    stopAllWorkersLocked(leftovers);
    if (m_idleTimer)
        leftovers.timers.push_back(std::move(m_idleTimer));
}

void ZOperationQueue::setIdleInterval(double seconds) {
    if (std::isnan(seconds))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    m_idleInterval = seconds > 0 ? seconds : 0;
}

size_t ZOperationQueue::idleWorkerCount() {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    return m_idleWorkers.size();
}

size_t ZOperationQueue::busyWorkerCount() {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    return m_busy.size();
}

size_t ZOperationQueue::pendingOperationCount() {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    return m_pending.size();
}

void ZOperationQueue::operationFinished(ZOperationQueueThread* worker, ZOperation* operation) {
    Leftovers leftovers;
    std::unique_lock<std::recursive_mutex> guard(m_queueLock);
    auto it = std::find_if(m_busy.begin(), m_busy.end(), [&](const Busy& busy) {
        return busy.worker.get() == worker && busy.operation.get() == operation;
    });
    // Not busy any more: the queue was cancelled meanwhile and forgot it.
    if (it == m_busy.end())
        return;
    leftovers.operations.push_back(std::move(it->operation));
    ZRef<ZOperationQueueThread> finished = std::move(it->worker);
    m_busy.erase(it);
    if (finished->isStopped())
        leftovers.workers.push_back(std::move(finished));
    else
        m_idleWorkers.push_back(std::move(finished));
    dispatch(leftovers, guard);
}

void ZOperationQueue::workerDidEnd(ZOperationQueueThread* worker) {
    Leftovers leftovers;
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    for (auto it = m_busy.begin(); it != m_busy.end();) {
        if (it->worker.get() == worker) {
            leftovers.operations.push_back(std::move(it->operation));
            leftovers.workers.push_back(std::move(it->worker));
            it = m_busy.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_idleWorkers.begin(); it != m_idleWorkers.end();) {
        if (it->get() == worker) {
            leftovers.workers.push_back(std::move(*it));
            it = m_idleWorkers.erase(it);
        } else {
            ++it;
        }
    }
    worker->stop();
}

void ZOperationQueue::dispatch(Leftovers& leftovers, std::unique_lock<std::recursive_mutex>& guard) {
    for (;;) {
        size_t wanted = dispatchLocked(leftovers);
        if (wanted == 0)
            return;
        // Threads are started without the queue lock: starting one takes the
        // registry's lock, which the registry holds while it cancels the
        // queue at exit. Counted meanwhile, so that other dispatches keep to
        // the maximum.
        m_startingWorkers += wanted;
        guard.unlock();
        std::vector<ZRef<ZOperationQueueThread>> started;
        for (size_t i = 0; i < wanted; ++i) {
            ZRef<ZOperationQueueThread> worker = ZOperationQueueThread::workerForQueue(this);
            if (!worker)
                break;
            started.push_back(std::move(worker));
        }
        guard.lock();
        m_startingWorkers -= wanted;
        if (started.empty()) {
            ZLog(kTag, this, kZLogWarn, "cannot start a worker thread; %d operations wait", static_cast<int>(m_pending.size()));
            return;
        }
        // Idle until the next turn hands them the pending operations.
        for (ZRef<ZOperationQueueThread>& worker : started)
            m_idleWorkers.push_back(std::move(worker));
    }
}

size_t ZOperationQueue::dispatchLocked(Leftovers& leftovers) {
    bool hasDispatched = false;
    size_t wanted = 0;
    while (!m_pending.empty()) {
        if (m_idleWorkers.empty()) {
            // A cancelled thread (the program is ending) starts no workers:
            // the registry would never cancel them.
            size_t existing = m_busy.size() + m_startingWorkers;
            if (existing < m_maximumWorkers && !ZThread::isCurrentThreadCancelled())
                wanted = std::min(m_pending.size(), m_maximumWorkers - existing);
            break;
        }
        ZRef<ZOperationQueueThread> worker = std::move(m_idleWorkers.back());
        m_idleWorkers.pop_back();
        Pending next = std::move(m_pending.front());
        m_pending.pop_front();
        if (!worker->assignOperation(next.operation, next.completion, next.waiter)) {
            // The worker ended meanwhile (its thread was cancelled): the
            // operation waits for another one.
            m_pending.push_front(std::move(next));
            leftovers.workers.push_back(std::move(worker));
            continue;
        }
        m_busy.push_back(Busy{std::move(next.operation), std::move(worker)});
        hasDispatched = true;
    }
    if (hasDispatched) {
        // The idle period starts again: the timer goes now, and the main
        // thread arms a new one.
        if (m_idleTimer)
            leftovers.timers.push_back(std::move(m_idleTimer));
        ZResult queued = ZPerformSelector(ZSelector::createWithMethod(this, &ZOperationQueue::armIdleTimer), nullptr,
                                          /*runNowIfOnMainThread=*/false);
        if (queued.failed())
            ZLog(kTag, this, kZLogWarn, "idle timer not armed: %d (%s)", queued.code(), ZResultName(queued));
    }
    return wanted;
}

void ZOperationQueue::stopAllWorkersLocked(Leftovers& leftovers) {
    for (Busy& busy : m_busy) {
        busy.worker->stop();
        leftovers.operations.push_back(std::move(busy.operation));
        leftovers.workers.push_back(std::move(busy.worker));
    }
    m_busy.clear();
    for (ZRef<ZOperationQueueThread>& worker : m_idleWorkers) {
        worker->stop();
        leftovers.workers.push_back(std::move(worker));
    }
    m_idleWorkers.clear();
}

void ZOperationQueue::armIdleTimer() {
    Leftovers leftovers;
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    if (m_idleTimer)
        leftovers.timers.push_back(std::move(m_idleTimer));
    ZRef<ZTimer> timer;
    if (ZTimer::timerWithInterval(timer, m_idleInterval,
                                  ZSelector::createWithMethod(this, &ZOperationQueue::idleTimerFired),
                                  /*repeats=*/false, nullptr)
            .ok())
        m_idleTimer = std::move(timer);
}

void ZOperationQueue::idleTimerFired(ZTimer* timer) {
    Leftovers leftovers;
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    // A timer replaced or dropped since it was armed no longer counts.
    if (!timer || timer != m_idleTimer.get())
        return;
    for (ZRef<ZOperationQueueThread>& worker : m_idleWorkers) {
        worker->stop();
        leftovers.workers.push_back(std::move(worker));
    }
    m_idleWorkers.clear();
}

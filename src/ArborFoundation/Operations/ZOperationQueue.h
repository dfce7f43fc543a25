// ZOperationQueue: runs ZOperation objects on a pool of worker threads (at
// most kMaximumWorkers), oldest first, each with a completion selector or a
// waiting caller. Workers stay for the next operation and are removed once the
// queue has dispatched nothing for the idle interval (5 s).
//
// Lifetime: every worker keeps the queue alive until its thread has ended, so
// a worker never calls into a destroyed queue. cancel stops every worker; the
// idle timer stops idle ones. The shared queue is a registry singleton: at
// exit the registry cancels and joins the worker threads (a worker ends when
// its thread is cancelled), then cancels the queue.
//
// Waiters always wake: when their operation has run (result kZOK), or when it
// is cancelled, its worker is stopped or ends, or the waiting thread itself is
// cancelled (kZErrCancelled).
//
// Locking: the queue lock guards the lists and the timer; each worker's lock
// guards the worker. The order is queue lock, then worker lock; a worker calls
// into the queue only after leaving its own lock. Timers are invalidated,
// workers let go and new worker threads started only after the queue lock is
// left, since a timer fires with its own lock held and then takes the queue
// lock, and the registry cancels the queue with its own lock held.
//
// Any thread, except the idle timer methods (main thread).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZOperation;
class ZOperationQueueThread;
class ZOperationWaiter;
class ZSelector;
class ZTimer;

class ZOperationQueue : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    static constexpr size_t kMaximumWorkers = 10;
    static constexpr double kIdleSeconds = 5.0;

    // The process's queue, from the class registry; null after the registry
    // has shut down.
    static ZRef<ZOperationQueue> sharedQueue();
    // The registry's creator: a new queue with count 0.
    static ZRef<ZObject> create();
    // A queue of its own, not the process's. Its owner cancels it when done
    // with it, or lets the idle timer remove its workers.
    static ZRef<ZOperationQueue> queue();

    void* conformsTo(ZClassName name) override;

    // Queues the operation. The completion (may be null) is performed on the
    // worker, without arguments, after the operation's main, unless the
    // operation was cancelled while running; its target is kept alive until
    // then. A null operation is ignored.
    void addOperation(ZOperation* operation, ZRef<ZSelector> completion);
    // Queues the operation and blocks until it has run or been cancelled:
    // kZOK, or kZErrCancelled when the operation's cancelled flag is set at
    // that moment. kZErrInvalidArguments for a null operation, kZErrFail when
    // memory is short.
    ZResult addOperationAndWait(ZOperation* operation);
    // Marks the operation cancelled. A running one is cancelled on its worker
    // (its waiter wakes at once, its completion is not called); a pending one
    // runs later and its main sees the flag.
    void cancelOperation(ZOperation* operation);

    // MCancellable: stops every worker (their operations count as cancelled)
    // and drops the idle timer. Pending operations stay queued and go to new
    // workers at the next dispatch.
    void cancel() override;

    // Seconds without a dispatch after which idle workers are removed
    // (kIdleSeconds unless changed; tests shorten it). Takes effect at the
    // next dispatch.
    void setIdleInterval(double seconds);
    size_t idleWorkerCount();
    size_t busyWorkerCount();
    size_t pendingOperationCount();

    // Called by a worker, without its own lock, when its operation is over:
    // the worker becomes idle (unless stopped meanwhile) and dispatch runs.
    void operationFinished(ZOperationQueueThread* worker, ZOperation* operation);
    // Called by a worker whose thread has been cancelled: the queue forgets
    // and stops it. No replacement is started, since threads are cancelled
    // when the program is ending.
    void workerDidEnd(ZOperationQueueThread* worker);

protected:
    ZOperationQueue();
    ~ZOperationQueue() override;

private:
    struct Pending;
    struct Busy;
    struct Leftovers;

    // Hands pending operations to idle workers, starting new ones while
    // fewer than the maximum exist. Called with the queue lock held once by
    // the guard; leaves it for the time new threads are started.
    void dispatch(Leftovers& leftovers, std::unique_lock<std::recursive_mutex>& guard);
    // Hands pending operations to idle workers; answers how many new workers
    // would take the rest.
    size_t dispatchLocked(Leftovers& leftovers);
    void stopAllWorkersLocked(Leftovers& leftovers);

    // Main thread: replaces the idle timer by a new one-shot timer.
    void armIdleTimer();
    // Main thread, when the timer fires: stops every idle worker.
    void idleTimerFired(ZTimer* timer);

    std::recursive_mutex m_queueLock;                    // guards everything below
    std::vector<Busy> m_busy;                            // running operation and its worker
    std::vector<ZRef<ZOperationQueueThread>> m_idleWorkers;  // most recently idle last
    std::deque<Pending> m_pending;                       // oldest first
    const size_t m_maximumWorkers = kMaximumWorkers;
    size_t m_startingWorkers = 0;                        // being started by a dispatch, lock left
    ZRef<ZTimer> m_idleTimer;                            // or null
    double m_idleInterval = kIdleSeconds;
};

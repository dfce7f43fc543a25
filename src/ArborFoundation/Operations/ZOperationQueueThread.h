// ZOperationQueueThread: one worker of an operation queue, with its own
// registered thread named "ZOperationQueueThread".
//
// The thread polls every 10 ms for an operation while idle, and takes the next
// one without sleeping when the queue hands it over at once. It ends when the
// worker is stopped or when its thread is cancelled; cancelling the thread
// also cancels the operation it is running.
//
// Any thread. The worker lock guards every field; the queue calls in with its
// own lock held (queue lock, then worker lock).
#pragma once

#include <mutex>

#include "ArborFoundation/Runtime/MCancellable.h"

class ZOperation;
class ZOperationQueue;
class ZOperationWaiter;
class ZSelector;
class ZThread;

class ZOperationQueueThread : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    // Seconds an idle worker sleeps between looks for an operation.
    static constexpr double kIdlePollSeconds = 0.01;

    // A new worker for the queue with its thread started; null when the
    // thread cannot be made or started.
    static ZRef<ZOperationQueueThread> workerForQueue(ZOperationQueue* queue);

    void* conformsTo(ZClassName name) override;

    // Gives the worker its next operation with its completion (target already
    // retained by the queue; may be null) or waiter (may be null), and clears
    // the current-cancelled flag. False, changing nothing, when the worker is
    // stopped.
    bool assignOperation(ZRef<ZOperation> operation, ZRef<ZSelector> completion, ZRef<ZOperationWaiter> waiter);
    // When the worker runs that operation and has not cancelled it yet: marks
    // it cancelled and wakes its waiter; its completion will not be called.
    void cancelOperation(ZOperation* operation);
    // Stops the worker for good: its current operation, if any, is cancelled
    // as above, and the thread ends at its next look.
    void stop();
    bool isStopped();

    // MCancellable, called when the worker's thread is cancelled: cancels the
    // current operation, so that its main can return early; the thread then
    // ends.
    void cancel() override;

protected:
    ZOperationQueueThread();
    ~ZOperationQueueThread() override;

private:
    // The thread's body.
    void run();
    // Cancels the current operation unless it is cancelled already.
    void cancelCurrentLocked();

    std::recursive_mutex m_lock;             // guards everything below
    ZRef<ZOperationWaiter> m_waiter;         // of the current operation, or null
    bool m_isStopped = false;
    bool m_isCurrentCancelled = false;
    ZRef<ZThread> m_thread;                  // started with the worker
    ZRef<ZOperation> m_operation;            // the current operation, or null
    ZRef<ZOperationQueue> m_queue;           // let go when the thread ends (or with a worker that never ran)
    ZRef<ZSelector> m_completion;            // of the current operation (target retained), or null
};

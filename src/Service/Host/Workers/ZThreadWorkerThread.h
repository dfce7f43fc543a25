// ZThreadWorkerThread: one worker of the pool. Its thread ("ZThreadWorker")
// takes due items from the shared queue and performs them (see ZThreadWorker
// for what their answers mean); with nothing due it sleeps 10 ms.
//
// Any thread: the lock guards the current item and the thread field.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZThread;
class ZThreadWorker;
class ZThreadWorkerQueue;

class ZThreadWorkerThread : public ZObject {
    Z_DECLARE_CLASS();

public:
    using Clock = double (*)();

    // A worker whose thread is already running: kZOK with out set, or the
    // failure to start it.
    static ZResult create(ZThreadWorkerQueue* queue, Clock clock, ZRef<ZThreadWorkerThread>& out);

    void* conformsTo(ZClassName name) override;

    // Whether the worker holds an item (it is busy, or its last item ran).
    bool hasCurrentItem() const;
    // Asks the thread to end; it does after its current perform or sleep.
    void cancel();
    // Waits for the thread to end (after cancel).
    void join();

protected:
    ZThreadWorkerThread(ZThreadWorkerQueue* queue, Clock clock);
    ~ZThreadWorkerThread() override;

private:
    // The thread's body.
    void threadMain();

    mutable std::mutex m_lock;             // guards m_currentItem, m_thread
    ZRef<ZThreadWorkerQueue> m_queue;      // shared with the pool
    Clock m_clock;
    ZRef<ZThread> m_thread;
    ZRef<ZThreadWorker> m_currentItem;     // the item last taken, or none
};

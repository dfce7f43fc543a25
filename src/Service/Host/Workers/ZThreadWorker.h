// ZThreadWorker: one repeating work item of the worker pool. It names a
// selector to perform and the earliest time (seconds since the reference
// date) it may run; a new item is due at once.
//
// What the performed selector answers decides what happens next:
// 0 perform again at once on the same worker, 2 finished (the item is
// dropped), anything else perform again no earlier than 10 ms from now.
//
// Any thread: every accessor takes the item's lock.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZSelector;

// The selector answers of a work item.
inline constexpr int64_t kZThreadWorkerRunAgain = 0;
inline constexpr int64_t kZThreadWorkerFinished = 2;

class ZThreadWorker : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new item, due at once; null without a selector.
    static ZRef<ZThreadWorker> create(ZRef<ZSelector> selector, void* context);
    // Hands the item to the shared pool (made on first use).
    static void schedule(ZThreadWorker* item);

    void* conformsTo(ZClassName name) override;

    void cancel();
    bool isCancelled() const;
    void* context() const;
    void setFireTime(double seconds);
    double fireTime() const;
    ZRef<ZSelector> selector() const;

    // The following item in a queue; the queue's lock guards it.
    ZRef<ZThreadWorker>& next() { return m_next; }

protected:
    ZThreadWorker(ZRef<ZSelector> selector, void* context);
    ~ZThreadWorker() override;

private:
    mutable std::mutex m_lock;    // guards m_isCancelled, m_fireTime
    ZRef<ZSelector> m_selector;   // the work; fixed at creation
    void* m_context;              // handed back on request, never used
    bool m_isCancelled = false;
    double m_fireTime = 0;
    ZRef<ZThreadWorker> m_next;   // guarded by the lock of the queue holding it
};

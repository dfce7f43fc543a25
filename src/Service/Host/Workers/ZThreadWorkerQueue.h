// ZThreadWorkerQueue: the pool's singly linked list of work items, and the
// idle total the workers add to whenever they find nothing due.
//
// Only the head is ever examined: items are not sorted by fire time, so a
// head that is not yet due holds back those behind it.
//
// Any thread: every operation takes the queue's lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZThreadWorker;

class ZThreadWorkerQueue : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZThreadWorkerQueue> create();

    void* conformsTo(ZClassName name) override;

    // A new item goes to the front and counts; a re-queued one to the back.
    void pushFront(ZThreadWorker* item);
    void pushBack(ZThreadWorker* item);
    // Drops cancelled items at the head (each counts down), then takes the
    // head when its fire time is before now. Nothing taken adds 0.01 to the
    // idle total.
    ZRef<ZThreadWorker> takeDue(double now);
    // The idle total, which starts at 100.0, reset to 0.
    double takeIdleTime();
    // Items added minus items dropped as cancelled.
    int32_t count() const;

protected:
    ZThreadWorkerQueue() = default;
    ~ZThreadWorkerQueue() override;

private:
    // Unlinks the head; lock held.
    ZRef<ZThreadWorker> popLocked();

    mutable std::mutex m_lock;  // guards everything below and the items' links
    ZRef<ZThreadWorker> m_head;
    ZThreadWorker* m_tail = nullptr;  // the last item, held through the links
    int32_t m_count = 0;
    double m_idleTotal = 100.0;
};

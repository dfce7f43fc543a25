#include "Service/Host/Workers/ZThreadWorkerQueue.h"

#include "Service/Host/Workers/ZThreadWorker.h"

Z_DEFINE_CLASS_NAME(ZThreadWorkerQueue);

namespace {

// What one empty look adds to the idle total: a worker's sleep in seconds.
constexpr double kIdleStep = 0.01;

}  // namespace

ZRef<ZThreadWorkerQueue> ZThreadWorkerQueue::create() { return ZRef<ZThreadWorkerQueue>(new ZThreadWorkerQueue()); }

ZThreadWorkerQueue::~ZThreadWorkerQueue() {
    // Unlink one by one so a long list is not released recursively.
    std::lock_guard<std::mutex> guard(m_lock);
    while (m_head)
        (void)popLocked();  // dropped: the queue is going away
}

void* ZThreadWorkerQueue::conformsTo(ZClassName name) {
    return ZConformsToChain<ZThreadWorkerQueue, ZObject>(this, name);
}

void ZThreadWorkerQueue::pushFront(ZThreadWorker* item) {
    if (!item)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_count;
    item->next() = m_head;
    m_head = ZRef<ZThreadWorker>(item);
    if (!m_tail)
        m_tail = item;
}

void ZThreadWorkerQueue::pushBack(ZThreadWorker* item) {
    if (!item)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    item->next() = nullptr;
    if (m_tail)
        m_tail->next() = ZRef<ZThreadWorker>(item);
    else
        m_head = ZRef<ZThreadWorker>(item);
    m_tail = item;
}

ZRef<ZThreadWorker> ZThreadWorkerQueue::popLocked() {
    ZRef<ZThreadWorker> head = m_head;
    m_head = head->next();
    head->next() = nullptr;
    if (!m_head)
        m_tail = nullptr;
    return head;
}

ZRef<ZThreadWorker> ZThreadWorkerQueue::takeDue(double now) {
    std::lock_guard<std::mutex> guard(m_lock);
    while (m_head && m_head->isCancelled()) {
        (void)popLocked();  // a cancelled item is simply dropped
        --m_count;
    }
    if (m_head && m_head->fireTime() < now)
        return popLocked();
    m_idleTotal += kIdleStep;
    return nullptr;
}

double ZThreadWorkerQueue::takeIdleTime() {
    std::lock_guard<std::mutex> guard(m_lock);
    double idle = m_idleTotal;
    m_idleTotal = 0;
    return idle;
}

int32_t ZThreadWorkerQueue::count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

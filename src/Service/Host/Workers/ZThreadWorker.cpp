#include "Service/Host/Workers/ZThreadWorker.h"

#include "ArborFoundation/Runtime/ZSelector.h"
#include "Service/Host/Workers/ZThreadWorkerPool.h"

Z_DEFINE_CLASS_NAME(ZThreadWorker);

ZRef<ZThreadWorker> ZThreadWorker::create(ZRef<ZSelector> selector, void* context) {
    if (!selector)
        return nullptr;
    return ZRef<ZThreadWorker>(new ZThreadWorker(std::move(selector), context));
}

void ZThreadWorker::schedule(ZThreadWorker* item) {
    if (ZRef<ZThreadWorkerPool> pool = ZThreadWorkerPool::sharedPool())
        pool->addWorker(item);
}

ZThreadWorker::ZThreadWorker(ZRef<ZSelector> selector, void* context)
    : m_selector(std::move(selector)), m_context(context) {}

ZThreadWorker::~ZThreadWorker() = default;

void* ZThreadWorker::conformsTo(ZClassName name) { return ZConformsToChain<ZThreadWorker, ZObject>(this, name); }

void ZThreadWorker::cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_isCancelled = true;
}

bool ZThreadWorker::isCancelled() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isCancelled;
}

void* ZThreadWorker::context() const { return m_context; }

void ZThreadWorker::setFireTime(double seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fireTime = seconds;
}

double ZThreadWorker::fireTime() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fireTime;
}

ZRef<ZSelector> ZThreadWorker::selector() const { return m_selector; }

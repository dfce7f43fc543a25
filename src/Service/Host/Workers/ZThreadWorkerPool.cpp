#include "Service/Host/Workers/ZThreadWorkerPool.h"

#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "Service/Host/Workers/ZThreadWorker.h"
#include "Service/Host/Workers/ZThreadWorkerQueue.h"
#include "Service/Host/Workers/ZThreadWorkerThread.h"

Z_DEFINE_CLASS_NAME(ZThreadWorkerPool);
Z_REGISTER_CLASS(ZThreadWorkerPool, &ZThreadWorkerPool::create);

namespace {

constexpr const char* kLogTag = "ZThreadWorkerPool";
// Below this idle fraction per worker one is added, above the other one goes.
constexpr double kAddBelowIdle = 0.3;
constexpr double kRemoveAboveIdle = 0.8;
// Seconds between sizing checks, and the manager's pause between passes.
constexpr double kCheckInterval = 1.0;
constexpr double kManagerPause = 0.01;

double referenceClock() { return ZDate::timeIntervalSinceReferenceDate(); }

}  // namespace

ZRef<ZThreadWorkerPool> ZThreadWorkerPool::sharedPool() { return ZSharedInstance<ZThreadWorkerPool>(); }

ZRef<ZObject> ZThreadWorkerPool::create() {
    ZRef<ZThreadWorkerPool> pool;
    if (createWithClock(&referenceClock, /*runsManager=*/true, pool).failed())
        return nullptr;
    return pool;
}

ZResult ZThreadWorkerPool::createWithClock(Clock clock, bool runsManager, ZRef<ZThreadWorkerPool>& out) {
    if (!clock)
        return kZErrInvalidArguments;
    ZRef<ZThreadWorkerQueue> queue = ZThreadWorkerQueue::create();
    ZRef<ZThreadWorkerPool> pool(new ZThreadWorkerPool(clock, std::move(queue)));
    if (runsManager) {
        ZRef<ZThread> manager;
        ZResult made = ZThread::detachNewThread(
            manager, ZSelector::createWithMethod(pool.get(), &ZThreadWorkerPool::managerThread), "ZThreadWorkerPool",
            /*registered=*/true);
        if (made.failed())
            return ZCheckResult(made);
        {
            std::lock_guard<std::mutex> guard(pool->m_lock);
            pool->m_manager = manager;
        }
        ZResult started = manager->start();
        if (started.failed())
            return ZCheckResult(started);
    }
    out = pool;
    return kZOK;
}

int32_t ZThreadWorkerPool::workerChange(size_t workers, int32_t minimum, int32_t maximum, double idlePerWorker) {
    if (workers < static_cast<size_t>(maximum) && idlePerWorker < kAddBelowIdle)
        return 1;
    if (workers > static_cast<size_t>(minimum) && idlePerWorker > kRemoveAboveIdle)
        return -1;
    return 0;
}

ZThreadWorkerPool::ZThreadWorkerPool(Clock clock, ZRef<ZThreadWorkerQueue> queue)
    : m_clock(clock), m_queue(std::move(queue)) {}

ZThreadWorkerPool::~ZThreadWorkerPool() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_isStopping = true;
    for (const ZRef<ZThreadWorkerThread>& worker : m_workers)
        worker->cancel();
}

void* ZThreadWorkerPool::conformsTo(ZClassName name) {
    return ZConformsToChain<ZThreadWorkerPool, ZObject>(this, name);
}

void ZThreadWorkerPool::addWorker(ZThreadWorker* item) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_isStopping || !item)
        return;
    m_queue->pushFront(item);
}

void ZThreadWorkerPool::setLimits(int32_t minimum, int32_t maximum) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_minimumWorkers = minimum;
    m_maximumWorkers = maximum;
}

int32_t ZThreadWorkerPool::workerCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int32_t>(m_workers.size());
}

int32_t ZThreadWorkerPool::queuedCount() const { return m_queue->count(); }

void ZThreadWorkerPool::manage(double now) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_isStopping)
        return;
    while (m_workers.size() < static_cast<size_t>(m_minimumWorkers)) {
        ZRef<ZThreadWorkerThread> worker;
        ZResult made = ZThreadWorkerThread::create(m_queue.get(), m_clock, worker);
        if (made.failed()) {
            ZLog(kLogTag, this, kZLogWarn, "cannot start a worker: %d", made.code());
            return;
        }
        m_workers.push_back(worker);
    }
    if (now - m_lastCheck <= kCheckInterval || m_workers.empty())
        return;
    m_lastCheck = now;
    double idle = m_queue->takeIdleTime() / static_cast<double>(m_workers.size());
    int32_t change = workerChange(m_workers.size(), m_minimumWorkers, m_maximumWorkers, idle);
    if (change > 0) {
        ZRef<ZThreadWorkerThread> worker;
        ZResult made = ZThreadWorkerThread::create(m_queue.get(), m_clock, worker);
        if (made.failed()) {
            ZLog(kLogTag, this, kZLogWarn, "cannot start a worker: %d", made.code());
            return;
        }
        ZLog(kLogTag, this, kZLogInfo, "added thread");
        m_workers.push_back(worker);
    } else if (change < 0) {
        for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
            if ((*it)->hasCurrentItem())
                continue;
            ZLog(kLogTag, this, kZLogInfo, "removed thread");
            (*it)->cancel();
            m_workers.erase(it);
            break;
        }
    }
}

void ZThreadWorkerPool::managerThread() {
    while (!ZThread::isCurrentThreadCancelled()) {
        manage(m_clock());
        ZThread::sleep(kManagerPause);
    }
}

void ZThreadWorkerPool::stop() {
    ZRef<ZThread> manager;
    std::vector<ZRef<ZThreadWorkerThread>> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isStopping = true;
        manager = std::move(m_manager);
        workers = std::move(m_workers);
        m_workers.clear();
    }
    if (manager) {
        manager->cancel();
        (void)manager->join();  // the manager ends within one pass; nothing to report
    }
    for (const ZRef<ZThreadWorkerThread>& worker : workers)
        worker->cancel();
    for (const ZRef<ZThreadWorkerThread>& worker : workers)
        worker->join();
}

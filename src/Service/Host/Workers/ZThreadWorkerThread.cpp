#include "Service/Host/Workers/ZThreadWorkerThread.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "Service/Host/Workers/ZThreadWorker.h"
#include "Service/Host/Workers/ZThreadWorkerQueue.h"

Z_DEFINE_CLASS_NAME(ZThreadWorkerThread);

namespace {

constexpr const char* kLogTag = "ZThreadWorkerThread";
// Between looks at an empty queue, and before a re-queued item runs again.
constexpr double kPollSeconds = 0.01;
// A sleep this much longer than asked for is worth a log line.
constexpr double kLongSleepSeconds = 0.05;

}  // namespace

ZResult ZThreadWorkerThread::create(ZThreadWorkerQueue* queue, Clock clock, ZRef<ZThreadWorkerThread>& out) {
    if (!queue || !clock)
        return kZErrInvalidArguments;
    ZRef<ZThreadWorkerThread> worker(new ZThreadWorkerThread(queue, clock));
    ZRef<ZThread> thread;
    ZResult made = ZThread::detachNewThread(thread, ZSelector::createWithMethod(worker.get(), &ZThreadWorkerThread::threadMain),
                                            "ZThreadWorker", /*registered=*/true);
    if (made.failed())
        return ZCheckResult(made);
    {
        std::lock_guard<std::mutex> guard(worker->m_lock);
        worker->m_thread = thread;
    }
    ZResult started = thread->start();
    if (started.failed())
        return ZCheckResult(started);
    out = worker;
    return kZOK;
}

ZThreadWorkerThread::ZThreadWorkerThread(ZThreadWorkerQueue* queue, Clock clock) : m_queue(queue), m_clock(clock) {}

ZThreadWorkerThread::~ZThreadWorkerThread() = default;

void* ZThreadWorkerThread::conformsTo(ZClassName name) {
    return ZConformsToChain<ZThreadWorkerThread, ZObject>(this, name);
}

bool ZThreadWorkerThread::hasCurrentItem() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_currentItem.get() != nullptr;
}

void ZThreadWorkerThread::cancel() {
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        thread = m_thread;
    }
    if (thread)
        thread->cancel();
}

void ZThreadWorkerThread::join() {
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        thread = m_thread;
    }
    if (thread && thread.get() != ZThread::currentThread().get())
        (void)thread->join();  // the thread ends on its own after cancel; nothing to report
}

void ZThreadWorkerThread::threadMain() {
    while (!ZThread::isCurrentThreadCancelled()) {
        ZRef<ZThreadWorker> item = m_queue->takeDue(m_clock());
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_currentItem = item;
        }
        if (!item) {
            double before = m_clock();
            ZThread::sleep(kPollSeconds);
            double slept = m_clock() - before;
            if (slept > kLongSleepSeconds)
                ZLog(kLogTag, this, kZLogDebug, "EPIC SLEEP %f", slept);
            continue;
        }
        ZRef<ZSelector> selector = item->selector();
        int64_t answer = kZThreadWorkerRunAgain;
        do {
            answer = selector->perform();
        } while (answer == kZThreadWorkerRunAgain && !ZThread::isCurrentThreadCancelled());
        if (answer == kZThreadWorkerFinished)
            item->cancel();
        item->setFireTime(m_clock() + kPollSeconds);
        m_queue->pushBack(item.get());
    }
}

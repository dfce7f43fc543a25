#include "ArborMedia/ZVS/ZVSWorkers.h"

#include <sched.h>

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"

Z_DEFINE_CLASS_NAME(ZVSWorkers);

namespace {

constexpr char kTag[] = "ZVSWorkers";
constexpr int32_t kMaxHelpers = 3;

}  // namespace

int32_t ZVSWorkers::usefulHelperCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return std::clamp(CPU_COUNT(&set) - 1, 0, kMaxHelpers);
}

ZVSWorkers::ZVSWorkers() = default;

ZVSWorkers::~ZVSWorkers() = default;

void* ZVSWorkers::conformsTo(ZClassName name) { return ZConformsToChain<ZVSWorkers, ZObject>(this, name); }

ZResult ZVSWorkers::create(int32_t helperCount, ZRef<ZVSWorkers>& out) {
    if (helperCount < 1 || helperCount > kMaxHelpers)
        return kZErrInvalidArguments;
    ZRef<ZVSWorkers> workers(new ZVSWorkers());
    for (int32_t i = 0; i < helperCount; ++i) {
        ZRef<ZThread> thread;
        ZResult made = ZThread::detachNewThread(thread, ZSelector::createWithMethod(workers.get(), &ZVSWorkers::threadMain),
                                                "ZVSWorker", /*registered=*/false);
        if (made.ok())
            made = thread->start();
        if (made.failed()) {
            ZLog(kTag, workers.get(), kZLogWarn, "helper thread %d did not start.", i);
            workers->stop();
            return kZErrFail;
        }
        workers->m_threads.push_back(thread);
    }
    out = workers;
    return kZOK;
}

void ZVSWorkers::takeParts() {
    std::unique_lock<std::mutex> lock(m_lock);
    const std::function<void(int32_t)>* job = m_job;
    while (m_nextPart < m_parts) {
        const int32_t part = m_nextPart++;
        lock.unlock();
        (*job)(part);
        lock.lock();
    }
}

void ZVSWorkers::threadMain() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [&] { return m_isStopping || m_generation != seen; });
            if (m_isStopping)
                return;
            seen = m_generation;
        }
        takeParts();
        std::lock_guard<std::mutex> lock(m_lock);
        if (--m_helpersLeft == 0)
            m_done.notify_one();
    }
}

void ZVSWorkers::run(int32_t parts, const std::function<void(int32_t)>& job) {
    if (m_threads.empty() || parts <= 1) {
        for (int32_t part = 0; part < parts; ++part)
            job(part);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_job = &job;
        m_parts = parts;
        m_nextPart = 0;
        m_helpersLeft = static_cast<int32_t>(m_threads.size());
        ++m_generation;
    }
    m_wake.notify_all();
    takeParts();
    // Every helper takes part in every job, even one that finds no part
    // left, so none can still hold this job when the next one is posted.
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [&] { return m_helpersLeft == 0; });
    m_job = nullptr;
    m_parts = 0;
}

void ZVSWorkers::stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_isStopping = true;
    }
    m_wake.notify_all();
    for (const ZRef<ZThread>& thread : m_threads) {
        if (thread->join().failed())
            ZLog(kTag, this, kZLogWarn, "a helper thread could not be joined.");
    }
    m_threads.clear();
}

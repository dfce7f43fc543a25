#include "Engine/TLP/File/TLPFileServerPathStatsTask.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/TLPClock.h"

Z_DEFINE_CLASS_NAME(TLPFileServerPathStatsTask);

ZRef<TLPFileServerPathStatsTask> TLPFileServerPathStatsTask::create(int64_t taskID, ZString* path,
                                                                    TLPClock* clock) {
    ZRef<TLPFileServerPathStatsTask> task(new TLPFileServerPathStatsTask);
    task->configure(Kind::pathStatistics, taskID, path, nullptr);
    task->m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
    return task;
}

TLPFileServerPathStatsTask::~TLPFileServerPathStatsTask() = default;

void* TLPFileServerPathStatsTask::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPFileServerPathStatsTask, TLPFileServerTask, MTLPFTUtilsStatsProgress>(this, name);
}

void TLPFileServerPathStatsTask::setObserver(Observer observer) {
    std::lock_guard<std::mutex> guard(m_progressLock);
    m_observer = std::move(observer);
}

void TLPFileServerPathStatsTask::setDone() {
    std::lock_guard<std::mutex> guard(m_progressLock);
    m_isDone = true;
    m_observer = nullptr;
}

bool TLPFileServerPathStatsTask::isDone() {
    std::lock_guard<std::mutex> guard(m_progressLock);
    return m_isDone;
}

void TLPFileServerPathStatsTask::statsDidChange(const TLPFTUtilsStats& stats) {
    Observer observer;
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        m_stats = stats;
        const int64_t now = m_clock->nowMicroseconds();
        // The first file reports at once; later ones once the interval has
        // passed since the last report.
        if (m_isDone || !m_observer || (m_hasReported && now - m_lastReport < kReportInterval))
            return;
        m_hasReported = true;
        m_lastReport = now;
        observer = m_observer;
    }
    observer(this, stats);
}

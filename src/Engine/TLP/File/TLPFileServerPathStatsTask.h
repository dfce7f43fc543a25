// TLPFileServerPathStatsTask: the totals of one tree, with progress: the
// walk hands it the running totals at each file, and at most once per
// kReportInterval (the first time at the first file) it tells its
// observer, until the walk is done.
//
// Threads: any; m_progressLock guards the totals, the report time, the
// observer and the done flag. The observer is called with it released.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "Engine/TLP/File/TLPFileServerTask.h"

class TLPClock;

class TLPFileServerPathStatsTask : public TLPFileServerTask, public MTLPFTUtilsStatsProgress {
    Z_DECLARE_CLASS();

public:
    static constexpr int64_t kReportInterval = 2000000;  // microseconds

    using Observer = std::function<void(TLPFileServerPathStatsTask*, const TLPFTUtilsStats&)>;

    // The clock (retained) times the reports.
    static ZRef<TLPFileServerPathStatsTask> create(int64_t taskID, ZString* path, TLPClock* clock);
    void* conformsTo(ZClassName name) override;

    void setObserver(Observer observer);
    // After this no report goes out.
    void setDone();
    bool isDone();

    void statsDidChange(const TLPFTUtilsStats& stats) override;

protected:
    TLPFileServerPathStatsTask() = default;
    ~TLPFileServerPathStatsTask() override;

private:
    ZRef<TLPClock> m_clock;
    std::mutex m_progressLock;  // guards everything below
    TLPFTUtilsStats m_stats;
    int64_t m_lastReport = 0;   // microseconds; 0 before the first
    bool m_hasReported = false;
    Observer m_observer;
    bool m_isDone = false;
};

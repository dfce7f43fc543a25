// ZFileSearcher: searches folders on a thread of its own ("ZFileSearcherThread")
// for files with given extensions, and hands the found paths to the result
// callbacks in batches: every batchSize paths, and after a folder once more
// than the report interval has passed since the last hand-over.
//
// Callback lists (public; the owner appends before start and removes its
// entries by target before it goes away):
// - startedCallbacks, finishedCallbacks: called with the searcher;
// - resultCallbacks: called with the searcher and a ZArray of found paths.
// All are called on the search thread, without the searcher's lock held.
//
// The walk is depth first, never follows symbolic links, goes at most
// kZFileSearcherMaxDepth folders below a search path, skips folders it cannot
// list and names that are not UTF-8, and stops promptly when cancelled (stop,
// or the destructor). Settings are copied when the thread starts; later
// changes apply to the next start. The owner keeps the searcher alive while
// it runs; the destructor stops and waits for the thread.
//
// Any thread, except that stop and the destructor must not run inside a
// callback of the searcher's own thread (stop there only cancels).
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZArray;
class ZMutableArray;
class ZString;
class ZThread;

inline constexpr uint32_t kZFileSearcherMaxDepth = 256;

class ZFileSearcher : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZFileSearcher> searcher();

    void* conformsTo(ZClassName name) override;

    // Folders or files to search (ZString items).
    void setPaths(const ZArray* paths);
    ZRef<ZArray> paths() const;
    // Extensions without the dot; an empty list finds nothing.
    void setExtensions(const ZArray* extensions);
    void addExtension(const ZString* extension);
    ZRef<ZArray> extensions() const;
    void setRecursive(bool isRecursive);
    bool isRecursive() const;
    // 0: no hand-over by count.
    void setBatchSize(uint64_t count);
    uint64_t batchSize() const;
    // Seconds; values below 0.5 (and NaN) become 0.5.
    void setReportInterval(double seconds);
    double reportInterval() const;

    void start();
    void stop();
    // Started, and neither finished (the finished callbacks run after it
    // turns false) nor cancelled.
    bool isRunning() const;

    ZCallbackList startedCallbacks;
    ZCallbackList finishedCallbacks;
    ZCallbackList resultCallbacks;

protected:
    ZFileSearcher();
    ~ZFileSearcher() override;

private:
    void threadMain();
    // Cancels the thread and waits for it with the lock released; the
    // caller holds guard.
    void stopThreadLocked(std::unique_lock<std::mutex>& guard);
    // Adds a found path; hands the batch over when it is full.
    void addFound(const ZString* path, uint64_t batchSize, int64_t& lastHandOver);
    void handOver();

    mutable std::mutex m_lock;  // guards every field below
    bool m_isRunning = false;
    bool m_isRecursive = false;
    uint64_t m_batchSize = 0;
    double m_reportInterval = 1.0;
    ZRef<ZArray> m_paths;
    ZRef<ZMutableArray> m_extensions;
    ZRef<ZMutableArray> m_pending;  // found paths not yet handed over
    ZRef<ZThread> m_thread;
};

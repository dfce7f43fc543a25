// ZIOLoop: the run loop of the library, registered as the implementation of
// ZRunLoop. It waits through a ZSocketPoll on its native sources, asks its
// poll sources, runs queued selectors, fires timers and delivers host-name
// resolutions.
//
// One iteration: poll (without waiting after an eventful pass or while
// selectors are queued, else up to 10 ms while poll sources or timers exist,
// else until the run limit, or without a limit when none is set), dispatch
// the ready native sources, ask the poll sources, run the queued selectors
// (including those queued meanwhile), then the due timers. A loop that has
// nothing to do sleeps in the poll at once, whatever its processors: it never
// spins, so a peer that shares its processor is never kept waiting by it.
// Time is taken from the monotonic clock, so changes of the system time move
// neither timers nor run limits.
//
// Threads: every operation except runUntil and run may be called from any
// thread. Everything the loop calls out to (handlers, pollEvents, selectors,
// timer callbacks, completions, the poll set's descriptors) is called with
// the loop's lock released, after the loop has retained what it calls.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"

class ZArray;
class MHostLookup;
class ZSocketPoll;

class ZIOLoop : public ZRunLoop {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new loop with count 0, or null when no poll
    // set can be made.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    ZResult runUntil(double seconds) override;
    void stop() override;
    // Both answer kZErrCancelled when the loop is stopped (the selector is
    // then dropped without touching its target), kZErrInvalidArguments for a
    // null selector.
    ZResult performSelector(ZRef<ZSelector> selector, bool runNowIfOnMainThread) override;
    ZResult performSelectorAfterDelay(ZRef<ZSelector> selector, double seconds) override;
    int64_t sourceCount() override;
    ZResult addSource(MRunLoopSource* source, ZRef<ZSelector> handler, uint32_t event, const char* tag) override;
    ZResult removeSource(MRunLoopSource* source, uint32_t event) override;
    int64_t timerCount() override;
    int64_t addTimer(ZRef<ZSelector> callback, double interval, bool repeats, const char* tag) override;
    void removeTimer(int64_t timerId) override;
    int64_t resolveAsync(ZString* host, ZRef<ZSelector> completion, const char* tag) override;
    void cancelResolve(int64_t resolveId) override;
    void dumpDebugInfo() override;

    // Any thread.
    bool isStopped();

protected:
    explicit ZIOLoop(ZRef<ZSocketPoll> pollSet);
    ~ZIOLoop() override;

private:
    struct NativeEntry {
        ZRef<MRunLoopSourceNative> source;
        ZRef<ZSelector> handler;
        uint32_t event = 0;
        const char* tag = nullptr;
    };
    struct PollEntry {
        ZRef<MRunLoopSourcePoll> source;
        ZRef<ZSelector> handler;
        uint32_t event = 0;
        const char* tag = nullptr;
        bool visited = false;  // asked during the current pass
    };
    struct TimerEntry {
        int64_t id = -1;
        ZRef<ZSelector> callback;  // a timer made by addTimer, or
        ZRef<ZSelector> selector;  // a delayed perform (target retained)
        bool repeats = false;
        double due = 0;            // monotonic seconds
        double interval = 0;
        const char* tag = nullptr;
    };
    struct ResolveEntry {
        int64_t id = -1;
        ZRef<ZSelector> completion;  // target retained
        ZRef<MHostLookup> resolver;
        const char* tag = nullptr;
    };
    // Lists newest first; removed entries move to a free list of their own
    // and are reused, so steady use allocates nothing.
    template <typename Entry>
    struct EntryList {
        std::list<Entry> live;
        std::list<Entry> free;
        typename std::list<Entry>::iterator add();
        // Unlinks the entry; its contents are cleared by the caller first.
        void recycle(typename std::list<Entry>::iterator entry);
    };

    using Lock = std::unique_lock<std::recursive_mutex>;

    // One iteration's steps. Each expects the lock held and may release it
    // while it calls out.
    void dispatchLocked(Lock& lock, MRunLoopSourceNative* source, uint32_t events);
    bool checkPollSourcesLocked(Lock& lock);
    bool runQueuedSelectorsLocked(Lock& lock);
    bool fireDueTimersLocked(Lock& lock);

    // Finds the native entry for (source, event), or live.end().
    std::list<NativeEntry>::iterator findNativeLocked(MRunLoopSourceNative* source, uint32_t event);
    std::list<PollEntry>::iterator findPollLocked(MRunLoopSourcePoll* source, uint32_t event);

    // Called on the resolver's thread with its result; queues the delivery.
    void resolverDidFinish(MHostLookup* resolver, ZString* host, ZArray* addresses);
    // Runs on the loop's thread: performs the completion of the resolution.
    void deliverResolve(MHostLookup* resolver);

    std::recursive_mutex m_lock;  // guards everything below except m_pollSet
    bool m_isStopped = false;     // set once by stop, never cleared
    // The runUntil calls waiting in the poll set now: only while one waits
    // does handed-over work (selectors, timers, poll sources) need to wake it.
    int32_t m_waitingPolls = 0;
    const ZRef<ZSocketPoll> m_pollSet;  // fixed; has a lock of its own
    EntryList<NativeEntry> m_nativeEntries;
    EntryList<PollEntry> m_pollEntries;
    EntryList<TimerEntry> m_timerEntries;
    int64_t m_nextTimerId = 0;
    std::deque<ZRef<ZSelector>> m_queuedSelectors;  // targets retained, in order
    int64_t m_nextResolveId = 0;
    EntryList<ResolveEntry> m_resolveEntries;
};

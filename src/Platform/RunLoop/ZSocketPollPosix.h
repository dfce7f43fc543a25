// ZSocketPollPosix: the run loop's poll set over poll(2), woken through an
// eventfd. Any number of descriptors is watched; the set is rebuilt for each
// wait from the registered sources, so a source whose descriptor changes is
// seen at the next wait. A change wakes only a poll in progress.
//
// Threads: every operation may be called from any thread; concurrent polls
// take turns. Sources are asked for their descriptor outside the set's lock.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "ArborFoundation/RunLoop/ZSocketPoll.h"

class ZSocketPollPosix : public ZSocketPoll {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new poll set with count 0.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    bool acceptsSource(MRunLoopSourceNative* source) override;
    ZResult addSource(MRunLoopSourceNative* source, uint32_t events) override;
    ZResult modifySource(MRunLoopSourceNative* source, uint32_t events) override;
    ZResult removeSource(MRunLoopSourceNative* source) override;
    ZResult poll(ZSocketPollEvent* pairs, int32_t maximum, int32_t* count, int64_t timeoutMicroseconds) override;
    // True when the wake-up descriptor could be made.
    bool canWakeUp() override;
    void wakeUp() override;

protected:
    ZSocketPollPosix();
    ~ZSocketPollPosix() override;

private:
    struct Entry {
        ZRef<MRunLoopSourceNative> source;
        uint32_t events = 0;
    };
    struct Native;

    // Index of the source's entry, or -1. Expects m_lock held.
    int64_t indexOfSourceLocked(MRunLoopSourceNative* source) const;

    std::mutex m_lock;              // guards m_entries, m_reportStart, m_isPolling
    std::vector<Entry> m_entries;   // registration order
    // Where the next report starts when the last one was cut off at the
    // caller's maximum, so that no source is starved by those before it.
    size_t m_reportStart = 0;
    // True from the snapshot of a poll until its wait is over: only then
    // must a change of the set wake it (a later poll takes a new snapshot).
    bool m_isPolling = false;
    int m_wakeFd = -1;              // eventfd; fixed after construction
    // Held through each poll: one poll at a time uses the working set.
    std::mutex m_pollingLock;
    std::unique_ptr<Native> m_native;  // the working set; guarded by m_pollingLock
};

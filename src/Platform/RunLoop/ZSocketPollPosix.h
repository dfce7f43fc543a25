// ZSocketPollPosix: the run loop's poll set over poll(2), woken through an
// eventfd. Any number of descriptors is watched. The set's working copy of
// the registered sources is kept between waits and taken afresh only after a
// source was added, changed or removed; each source is still asked for its
// descriptor before every wait, so a source whose descriptor changes is seen
// at the next wait. A change wakes only a poll in progress.
//
// Threads: every operation may be called from any thread; concurrent polls
// take turns. Sources are asked for their descriptor outside the set's lock.
#pragma once

#include <atomic>
#include <cstdint>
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
    // After a source left the set: lets go of the working copy's references
    // now unless a poll holds it (that poll lets go of them when it ends), so
    // a removed source is not kept alive until some later wait.
    void dropStaleWorkingSet();
    // Lets go of the working copy's references when the set changed since it
    // was taken. Expects m_pollingLock held; returns them to be released
    // without any lock.
    std::vector<ZRef<MRunLoopSourceNative>> takeStaleSourcesPolling();

    std::mutex m_lock;              // guards m_entries
    std::vector<Entry> m_entries;   // registration order
    // Counts changes of which sources are registered, and of their events;
    // written under m_lock. The working copy is taken afresh when they moved.
    std::atomic<uint64_t> m_membershipGeneration{1};
    std::atomic<uint64_t> m_eventsGeneration{1};
    // True from the start of a poll until its wait is over: only then must a
    // change of the set wake it (a later poll takes a new snapshot). Set
    // before the poll reads the generations, so that a change whose
    // generation it does not see sees the poll instead.
    std::atomic<bool> m_isPolling{false};
    int m_wakeFd = -1;              // eventfd; fixed after construction
    // Held through each poll: one poll at a time uses the working set.
    std::mutex m_pollingLock;
    std::unique_ptr<Native> m_native;  // the working set; guarded by m_pollingLock
};

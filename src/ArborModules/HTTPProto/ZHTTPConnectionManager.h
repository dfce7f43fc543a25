// ZHTTPConnectionManager: the process's pool of idle keep-alive connections.
// A connection that may stay open after its response is handed back with
// addEntry; the next request to the same key takes it with
// takeConnectionForKey, as long as it has been idle for less than
// kMaxIdleSeconds. Stale entries are dropped whenever the pool is used, and
// the pool holds at most kMaxEntries (the oldest goes first), so idle
// sockets do not pile up.
//
// Any thread: one lock, held for the whole of every operation. Dropped
// entries are released after the lock is given up.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/HTTPProto/ZHTTPClock.h"

class ZHTTPConnectionEntry;

class ZHTTPConnectionManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr double kMaxIdleSeconds = 60.0;
    static constexpr size_t kMaxEntries = 32;

    // The process's pool, from the class registry.
    static ZRef<ZHTTPConnectionManager> sharedManager();
    // A new, empty pool (the registry's creator; also for tests).
    static ZRef<ZHTTPConnectionManager> manager();
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Removes and answers the oldest entry whose key isEqual the given one
    // and that has been idle for less than kMaxIdleSeconds; null when there
    // is none.
    ZRef<ZHTTPConnectionEntry> takeConnectionForKey(const ZObject* key);
    // Stamps the entry with the current time and appends it.
    void addEntry(ZHTTPConnectionEntry* entry);
    uint64_t entryCount();

    // Replaces the clock (monotonic seconds by default); null restores it.
    void setClock(ZHTTPClock clock);

protected:
    ZHTTPConnectionManager();
    ~ZHTTPConnectionManager() override;

private:
    double nowLocked() const;
    // Moves every entry idle for kMaxIdleSeconds or more into dropped.
    void dropStaleLocked(double now, std::vector<ZRef<ZHTTPConnectionEntry>>& dropped);

    std::mutex m_lock;                                // guards the fields below
    std::vector<ZRef<ZHTTPConnectionEntry>> m_entries;  // oldest first
    ZHTTPClock m_clock = nullptr;
};

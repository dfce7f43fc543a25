// ZRPCObserverList: the ordered observer list of the RPC client and server.
// Owners append their selectors (before start, as a rule); the RPC side
// performs every entry in order with up to three arguments (objects borrowed
// for the call). Like ZCallbackList, with room for the server's three
// arguments (server, client, message).
//
// Threads: any thread. Entries are performed without the list's lock held,
// with each entry's target retained for its call, so an entry may add or
// remove entries (from the next firing on) or let its target go.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"

class ZRPCObserverList {
public:
    ZRPCObserverList() = default;
    ZRPCObserverList(const ZRPCObserverList&) = delete;
    ZRPCObserverList& operator=(const ZRPCObserverList&) = delete;

    // Appends the selector; null is ignored.
    void add(ZRef<ZSelector> observer);
    // Removes every entry whose target is that object (identity).
    void removeObserversForTarget(const MObject* target);
    void removeAll();
    size_t count() const;

    void fire(ZSelectorArg first = ZSelectorArg(), ZSelectorArg second = ZSelectorArg(),
              ZSelectorArg third = ZSelectorArg()) const;

private:
    mutable std::mutex m_lock;  // guards m_observers
    std::vector<ZRef<ZSelector>> m_observers;
};

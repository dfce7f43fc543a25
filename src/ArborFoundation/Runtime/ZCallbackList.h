// ZCallbackList: an ordered list of selectors that an object fires to tell
// its users of an event (a connection finished, a head arrived). The list is
// a plain member of the object that fires it; users append their selectors
// before starting the object, and the object performs every entry in order.
//
// Selectors do not own their targets. Firing retains each entry's target for
// the length of its call, so a target that releases its last other reference
// inside the call survives until the call returns; a target that goes away
// for good removes its entries first with removeCallbacksForTarget.
//
// Threads: every operation may come from any thread. Firing performs the
// entries without the list's lock held, so an entry may add or remove entries
// (the change applies from the next firing on).
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZSelector.h"

class ZCallbackList {
public:
    ZCallbackList() = default;
    ~ZCallbackList() = default;
    ZCallbackList(const ZCallbackList&) = delete;
    ZCallbackList& operator=(const ZCallbackList&) = delete;

    // Appends the selector; a null one is ignored.
    void add(ZRef<ZSelector> callback);
    // Removes every entry whose target is that object (identity).
    void removeCallbacksForTarget(const MObject* target);
    void removeAll();
    size_t count() const;
    bool isEmpty() const { return count() == 0; }

    // Performs every entry, in the order added, with the arguments (objects
    // are borrowed for the calls; a callee that keeps one takes a ZRef).
    void fire(ZSelectorArg first = ZSelectorArg(), ZSelectorArg second = ZSelectorArg(),
              ZSelectorArg third = ZSelectorArg()) const;

private:
    mutable std::mutex m_lock;              // guards m_callbacks
    std::vector<ZRef<ZSelector>> m_callbacks;
};

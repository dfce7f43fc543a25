#include "ArborFoundation/Runtime/ZCallbackList.h"

#include <algorithm>
#include <utility>

void ZCallbackList::add(ZRef<ZSelector> callback) {
    if (!callback)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_callbacks.push_back(std::move(callback));
}

void ZCallbackList::removeCallbacksForTarget(const MObject* target) {
    std::vector<ZRef<ZSelector>> removed;  // released after the lock is given up
    std::lock_guard<std::mutex> guard(m_lock);
    auto keep = std::stable_partition(m_callbacks.begin(), m_callbacks.end(),
                                      [target](const ZRef<ZSelector>& s) { return !s->hasTarget(target); });
    std::move(keep, m_callbacks.end(), std::back_inserter(removed));
    m_callbacks.erase(keep, m_callbacks.end());
}

void ZCallbackList::removeAll() {
    std::vector<ZRef<ZSelector>> removed;
    std::lock_guard<std::mutex> guard(m_lock);
    removed.swap(m_callbacks);
}

size_t ZCallbackList::count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_callbacks.size();
}

void ZCallbackList::fire(ZSelectorArg first, ZSelectorArg second, ZSelectorArg third) const {
    // A snapshot, so that entries may change the list while it is walked.
    std::vector<ZRef<ZSelector>> snapshot;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        snapshot = m_callbacks;
    }
    for (const ZRef<ZSelector>& callback : snapshot) {
        callback->retainTarget();
        callback->perform(first, second, third);
        callback->releaseTarget();
    }
}

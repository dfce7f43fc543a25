#include "ArborModules/RPC/ZRPCObserverList.h"

#include <algorithm>
#include <array>
#include <utility>

void ZRPCObserverList::add(ZRef<ZSelector> observer) {
    if (!observer)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_observers.push_back(std::move(observer));
}

void ZRPCObserverList::removeObserversForTarget(const MObject* target) {
    std::vector<ZRef<ZSelector>> removed;  // released after the lock is left
    std::lock_guard<std::mutex> guard(m_lock);
    auto keep = std::stable_partition(m_observers.begin(), m_observers.end(),
                                      [target](const ZRef<ZSelector>& s) { return !s->hasTarget(target); });
    std::move(keep, m_observers.end(), std::back_inserter(removed));
    m_observers.erase(keep, m_observers.end());
}

void ZRPCObserverList::removeAll() {
    std::vector<ZRef<ZSelector>> removed;
    std::lock_guard<std::mutex> guard(m_lock);
    removed.swap(m_observers);
}

size_t ZRPCObserverList::count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_observers.size();
}

void ZRPCObserverList::fire(ZSelectorArg first, ZSelectorArg second, ZSelectorArg third) const {
    // The observers of the moment, performed without the lock; a few (the
    // usual case, fired for every message) are held without allocating.
    constexpr size_t kHeldInPlace = 4;
    std::array<ZRef<ZSelector>, kHeldInPlace> inPlace;
    std::vector<ZRef<ZSelector>> many;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        count = m_observers.size();
        if (count <= kHeldInPlace)
            std::copy(m_observers.begin(), m_observers.end(), inPlace.begin());
        else
            many = m_observers;
    }
    const ZRef<ZSelector>* observers = count <= kHeldInPlace ? inPlace.data() : many.data();
    for (size_t i = 0; i < count; ++i) {
        const ZRef<ZSelector>& observer = observers[i];
        observer->retainTarget();
        observer->perform(first, second, third);
        observer->releaseTarget();
    }
}

#include "ArborModules/RPC/ZRPCObserverList.h"

#include <algorithm>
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
    std::vector<ZRef<ZSelector>> observers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        observers = m_observers;
    }
    for (const ZRef<ZSelector>& observer : observers) {
        observer->retainTarget();
        observer->perform(first, second, third);
        observer->releaseTarget();
    }
}

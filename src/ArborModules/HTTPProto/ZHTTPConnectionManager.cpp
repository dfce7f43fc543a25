#include "ArborModules/HTTPProto/ZHTTPConnectionManager.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborModules/HTTPProto/ZHTTPConnectionEntry.h"

Z_DEFINE_CLASS_NAME(ZHTTPConnectionManager);
Z_REGISTER_CLASS(ZHTTPConnectionManager, &ZHTTPConnectionManager::create);

ZHTTPConnectionManager::ZHTTPConnectionManager() = default;

ZHTTPConnectionManager::~ZHTTPConnectionManager() = default;

ZRef<ZObject> ZHTTPConnectionManager::create() { return ZRef<ZObject>(new ZHTTPConnectionManager); }

ZRef<ZHTTPConnectionManager> ZHTTPConnectionManager::manager() {
    return ZRef<ZHTTPConnectionManager>(new ZHTTPConnectionManager);
}

ZRef<ZHTTPConnectionManager> ZHTTPConnectionManager::sharedManager() {
    return ZSharedInstance<ZHTTPConnectionManager>();
}

void* ZHTTPConnectionManager::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPConnectionManager, ZObject>(this, name);
}

void ZHTTPConnectionManager::setClock(ZHTTPClock clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = clock;
}

double ZHTTPConnectionManager::nowLocked() const {
    return m_clock ? m_clock() : ZHTTPConnectionEntry::monotonicSeconds();
}

void ZHTTPConnectionManager::dropStaleLocked(double now, std::vector<ZRef<ZHTTPConnectionEntry>>& dropped) {
    auto it = m_entries.begin();
    while (it != m_entries.end()) {
        // Also drops an entry stamped in the future (a clock that went
        // back), which could otherwise stay forever.
        const double idle = now - (*it)->lastUse();
        if (idle >= kMaxIdleSeconds || idle < 0) {
            dropped.push_back(std::move(*it));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

ZRef<ZHTTPConnectionEntry> ZHTTPConnectionManager::takeConnectionForKey(const ZObject* key) {
    std::vector<ZRef<ZHTTPConnectionEntry>> dropped;  // released after the lock
    ZRef<ZHTTPConnectionEntry> found;
    if (!key)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    dropStaleLocked(nowLocked(), dropped);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        ZRef<ZObject> entryKey = (*it)->key();
        if (entryKey && entryKey->isEqual(key)) {
            found = std::move(*it);
            m_entries.erase(it);
            break;
        }
    }
    return found;
}

void ZHTTPConnectionManager::addEntry(ZHTTPConnectionEntry* entry) {
    if (!entry)
        return;
    std::vector<ZRef<ZHTTPConnectionEntry>> dropped;
    std::lock_guard<std::mutex> guard(m_lock);
    const double now = nowLocked();
    entry->setLastUse(now);
    dropStaleLocked(now, dropped);
    while (m_entries.size() >= kMaxEntries) {
        dropped.push_back(std::move(m_entries.front()));
        m_entries.erase(m_entries.begin());
    }
    m_entries.push_back(ZRef<ZHTTPConnectionEntry>(entry));
}

uint64_t ZHTTPConnectionManager::entryCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

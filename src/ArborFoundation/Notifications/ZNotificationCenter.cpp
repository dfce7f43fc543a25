#include "ArborFoundation/Notifications/ZNotificationCenter.h"

#include <atomic>
#include <new>
#include <vector>
#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZNotificationEntry);
Z_DEFINE_CLASS_NAME(ZNotificationCenter);

namespace {

const ZObject* objectOf(const MObject* object) {
    return object ? const_cast<MObject*>(object)->object() : nullptr;
}

// The process's center. The holder is a static object: its destructor lets
// the center go when the process's static objects are destroyed, and marks it
// gone so that a late caller gets null instead of a destroyed holder. A
// thread may still run while the process exits, so the mark is atomic: it is
// read before the holder's lock is taken.
std::atomic<bool> s_isDefaultCenterGone{false};  // trivially destructible: valid to the very end

struct DefaultCenterHolder {
    std::mutex lock;  // guards center
    ZRef<ZNotificationCenter> center;

    ~DefaultCenterHolder() {
        ZRef<ZNotificationCenter> released;
        {
            std::lock_guard<std::mutex> guard(lock);
            released = std::move(center);
            s_isDefaultCenterGone.store(true, std::memory_order_release);
        }
    }
};

DefaultCenterHolder& defaultCenterHolder() {
    static DefaultCenterHolder holder;
    return holder;
}

}  // namespace

// ZNotificationEntry

ZNotificationEntry::ZNotificationEntry(ZRef<ZString> name, ZRef<ZSelector> selector, const ZObject* objectFilter)
    : m_name(std::move(name)), m_selector(std::move(selector)), m_objectFilter(objectFilter) {}

ZNotificationEntry::~ZNotificationEntry() = default;

ZRef<ZNotificationEntry> ZNotificationEntry::entryWithName(const ZString* name, ZRef<ZSelector> selector,
                                                           const MObject* objectFilter) {
    if (!name || !selector)
        return nullptr;
    return ZRef<ZNotificationEntry>(new ZNotificationEntry(
        ZRef<ZString>(const_cast<ZString*>(name)), std::move(selector), objectOf(objectFilter)));
}

void* ZNotificationEntry::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNotificationEntry, ZObject>(this, name);
}

bool ZNotificationEntry::matches(const ZNotification& notification) const {
    if (!m_name->isEqual(notification.nameUnretained()))
        return false;
    return !m_objectFilter || m_objectFilter == notification.objectUnretained();
}

// ZNotificationCenter

ZNotificationCenter::ZNotificationCenter() = default;

ZNotificationCenter::~ZNotificationCenter() = default;

ZRef<ZNotificationCenter> ZNotificationCenter::defaultCenter() {
    if (s_isDefaultCenterGone.load(std::memory_order_acquire))
        return nullptr;
    DefaultCenterHolder& holder = defaultCenterHolder();
    std::lock_guard<std::mutex> guard(holder.lock);
    if (s_isDefaultCenterGone.load(std::memory_order_relaxed))
        return nullptr;
    if (!holder.center)
        holder.center = create();
    return holder.center;
}

ZRef<ZNotificationCenter> ZNotificationCenter::create() {
    return ZRef<ZNotificationCenter>(new ZNotificationCenter);
}

void* ZNotificationCenter::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNotificationCenter, ZObject>(this, name);
}

void ZNotificationCenter::addObserver(ZRef<ZSelector> selector, const ZString* name, const MObject* object) {
    ZRef<ZNotificationEntry> entry = ZNotificationEntry::entryWithName(name, std::move(selector), object);
    if (!entry)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_entries.push_back(std::move(entry));
}

void ZNotificationCenter::removeObserver(const MObject* observer, const ZString* name, const MObject* object) {
    const ZObject* filter = objectOf(object);
    // Removed entries are released after the lock is left: releasing a
    // selector may release the object bound to it.
    std::vector<ZRef<ZNotificationEntry>> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // A delivery at position p moves back by one for every entry removed
        // at or before p, so that it goes on with the entry after its own.
        std::vector<int64_t> moves(m_deliveryPositions.size(), 0);
        auto kept = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            const ZNotificationEntry& entry = **it;
            bool matches = entry.selector()->hasTarget(observer) && (!name || name->isEqual(entry.name())) &&
                           (!filter || entry.objectFilter() == filter);
            if (matches) {
                int64_t index = it - m_entries.begin();
                for (size_t d = 0; d < m_deliveryPositions.size(); ++d) {
                    if (index <= *m_deliveryPositions[d])
                        ++moves[d];
                }
                removed.push_back(std::move(*it));
            } else {
                *kept++ = std::move(*it);
            }
        }
        m_entries.erase(kept, m_entries.end());
        for (size_t d = 0; d < m_deliveryPositions.size(); ++d)
            *m_deliveryPositions[d] -= moves[d];
    }
}

void ZNotificationCenter::postNotificationName(const ZString* name, MObject* object, MObject* userInfo) {
    ZRef<ZNotification> notification = ZNotification::notificationWithName(name, object, userInfo);
    if (!notification)
        return;
    // Held for the whole delivery: observers of an immediate post run with the
    // lock held once (see the class comment).
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    deliver(notification.get());
}

void ZNotificationCenter::postNotificationNameOnMainThread(const ZString* name, MObject* object,
                                                           MObject* userInfo) {
    ZRef<ZNotification> notification = ZNotification::notificationWithName(name, object, userInfo);
    if (!notification)
        return;
    ZRef<ZSelector> deliver = ZSelector::createWithMethod(this, &ZNotificationCenter::deliver);
    if (!deliver)
        return;
    // The main thread keeps the center alive until the delivery has run; the
    // bound notification lives with the selector.
    ZResult queued = ZPerformSelector(deliver->bind(static_cast<MObject*>(notification.get())), nullptr,
                                      /*runNowIfOnMainThread=*/false);
    if (queued.failed())
        ZLog("ZNotificationCenter", this, kZLogWarn, "notification %N not delivered: %d (%s)", notification->name().get(), queued.code(),
             ZResultName(queued));
}

void ZNotificationCenter::deliver(ZNotification* notification) {
    if (!notification)
        return;
    ZRef<ZNotification> held(notification);
    m_lock.lock();
    // The count is asked anew at every step, and removals move the position
    // (see removeObserver): observers may add and remove entries while they
    // run. -1 stands before the first entry.
    int64_t position = 0;
    m_deliveryPositions.push_back(&position);
    for (; position < static_cast<int64_t>(m_entries.size()); ++position) {
        const ZRef<ZNotificationEntry>& entry = m_entries[static_cast<size_t>(position)];
        if (!entry->matches(*notification))
            continue;
        ZRef<ZSelector> selector = entry->selector();
        selector->retainTarget();
        m_lock.unlock();
        selector->perform(static_cast<MObject*>(notification));
        m_lock.lock();
        selector->releaseTarget();
    }
    std::erase(m_deliveryPositions, &position);
    m_lock.unlock();
}

size_t ZNotificationCenter::observerCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_entries.size();
}

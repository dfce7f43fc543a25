// ZNotificationCenter: broadcasts named events to the observers that
// registered a selector for the name, either at once on the posting thread or
// later on the main thread.
//
// Observers: each registration is a ZNotificationEntry holding the name, the
// selector (performed with the notification as its one argument) and an
// optional object filter. The center does not keep the observers alive: an
// observer removes its entries (removeObserver) before it goes away. While a
// delivery performs an observer's selector, the observer is kept alive.
//
// Changes during a delivery: an entry added while a delivery runs is reached
// by it; an entry removed is not called any more, and the entries after it
// are still reached (each delivery's position moves with the removals).
//
// Locking: one recursive lock guards the entries. An immediate post holds it
// for the whole delivery, so every observer of an immediate post runs with the
// lock held once: an observer may add and remove observers, but another
// thread that posts, adds or removes waits until the delivery is over.
// Main-thread deliveries run the observers with the lock released.
//
// Any thread.
#pragma once

#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZNotification;
class ZSelector;
class ZString;

// One registration: the name, the selector and the object filter.
class ZNotificationEntry : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Null for a null name or selector, or when memory is short.
    static ZRef<ZNotificationEntry> entryWithName(const ZString* name, ZRef<ZSelector> selector,
                                                  const MObject* objectFilter);

    void* conformsTo(ZClassName name) override;

    const ZString* name() const { return m_name.get(); }
    const ZRef<ZSelector>& selector() const { return m_selector; }
    // The object whose notifications are wanted (compared by identity, never
    // retained), or null for every object.
    const ZObject* objectFilter() const { return m_objectFilter; }

    // True when the notification has the entry's name and passes its filter.
    bool matches(const ZNotification& notification) const;

protected:
    ZNotificationEntry(ZRef<ZString> name, ZRef<ZSelector> selector, const ZObject* objectFilter);
    ~ZNotificationEntry() override;

private:
    const ZRef<ZString> m_name;
    const ZRef<ZSelector> m_selector;
    const ZObject* const m_objectFilter;  // not owned
};

class ZNotificationCenter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process's center, made on first use and let go when the process's
    // static objects are destroyed at exit (null from then on).
    static ZRef<ZNotificationCenter> defaultCenter();
    // A center of its own, not the process's.
    static ZRef<ZNotificationCenter> create();

    void* conformsTo(ZClassName name) override;

    // Registers the selector for notifications with the name (text equality)
    // and, when object is given, only for that object (identity). A null
    // selector or name is ignored.
    void addObserver(ZRef<ZSelector> selector, const ZString* name, const MObject* object);
    // Removes every entry whose selector targets the observer and, when given,
    // whose name equals name and whose object filter is object.
    void removeObserver(const MObject* observer, const ZString* name, const MObject* object);

    // Delivers a new notification at once on the calling thread: the
    // observers have run when the call returns. A null name posts nothing.
    void postNotificationName(const ZString* name, MObject* object, MObject* userInfo);
    // Hands the delivery of a new notification to the main thread and returns
    // at once; it is queued even when called on the main thread. Without a
    // main thread to take it, the notification is dropped.
    void postNotificationNameOnMainThread(const ZString* name, MObject* object, MObject* userInfo);

    // Performs the selector of every matching entry, in registration order,
    // with the notification. Takes the lock once and releases that level
    // around each selector.
    void deliver(ZNotification* notification);

    // The number of registrations (tests and diagnostics).
    size_t observerCount();

protected:
    ZNotificationCenter();
    ~ZNotificationCenter() override;

private:
    std::recursive_mutex m_lock;                        // guards m_entries, m_deliveryPositions
    std::vector<ZRef<ZNotificationEntry>> m_entries;    // in registration order
    // The index of the entry each running delivery is at (several when
    // deliveries nest or run on several threads); removals move them.
    std::vector<int64_t*> m_deliveryPositions;
};

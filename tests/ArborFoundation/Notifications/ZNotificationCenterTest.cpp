#include "ArborFoundation/Notifications/ZNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

std::string s_log;

// An observer that logs "<label>:<name> " for each notification it gets and
// "<label>:destroyed " when it goes; onNote may run a hook.
class ZTestObserver : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit ZTestObserver(const char* label) : m_label(label) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZTestObserver*>(this);
        return ZObject::conformsTo(name);
    }
    void onNote(ZNotification* notification) {
        s_log += m_label + ":" + (notification ? notification->name()->UTF8String() : "null") + " ";
        lastNotification = ZRef<ZNotification>(notification);
        callingThreadIsMain = ZThread::isMainThread();
        if (hook)
            hook(notification);
    }
    void destroy() override {
        s_log += m_label + ":destroyed ";
        ZObject::destroy();
    }
    ZRef<ZSelector> selector() { return ZSelector::createWithMethod(this, &ZTestObserver::onNote); }

    std::function<void(ZNotification*)> hook;
    ZRef<ZNotification> lastNotification;
    bool callingThreadIsMain = false;

protected:
    ~ZTestObserver() override = default;

private:
    std::string m_label;
};
Z_DEFINE_CLASS_NAME(ZTestObserver);

class ZNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_log.clear();
        m_center = ZNotificationCenter::create();
        ASSERT_TRUE(m_center);
    }
    ZRef<ZTestObserver> observer(const char* label) { return ZRef<ZTestObserver>(new ZTestObserver(label)); }

    ZRef<ZNotificationCenter> m_center;
};

TEST_F(ZNotificationCenterTest, NotificationKeepsItsNameObjectAndUserInfo) {
    ZRef<ZNumber> object = ZNumber::numberWithInteger(1000007);  // not one of the shared small numbers
    ZRef<ZString> info = ZTestString("info");
    ZRef<ZNotification> notification =
        ZNotification::notificationWithName(ZTestString("n").get(), object.get(), info.get());
    ASSERT_TRUE(notification);
    EXPECT_TRUE(notification->name()->isEqual(ZTestString("n").get()));
    EXPECT_EQ(notification->notificationObject().get(), static_cast<ZObject*>(object.get()));
    EXPECT_EQ(notification->userInfo().get(), static_cast<ZObject*>(info.get()));
    EXPECT_EQ(object->retainCount(), 2);
    EXPECT_FALSE(ZNotification::notificationWithName(nullptr, nullptr, nullptr));
}

// Names are compared as text; a filter admits only its own object.
TEST_F(ZNotificationCenterTest, ObserversGetTheirNameAndTheirObjectOnly) {
    ZRef<ZNumber> mine = ZNumber::numberWithInteger(1000001);
    ZRef<ZNumber> other = ZNumber::numberWithInteger(1000001);  // equal, yet another object
    ZRef<ZTestObserver> filtered = observer("f");
    ZRef<ZTestObserver> any = observer("a");
    m_center->addObserver(filtered->selector(), ZTestString("changed").get(), mine.get());
    m_center->addObserver(any->selector(), ZTestString("changed").get(), nullptr);

    struct Case {
        const char* name;
        ZObject* object;
        const char* expected;
    };
    for (const Case& c : {Case{"changed", mine.get(), "f:changed a:changed "},
                          Case{"changed", other.get(), "a:changed "},
                          Case{"changed", nullptr, "a:changed "},
                          Case{"Changed", mine.get(), ""},
                          Case{"other", mine.get(), ""}}) {
        SCOPED_TRACE(std::string(c.name) + (c.object == mine.get() ? " mine" : " other"));
        s_log.clear();
        // A name made anew each time: equal text is enough.
        m_center->postNotificationName(ZTestString(c.name).get(), c.object, nullptr);
        EXPECT_EQ(s_log, c.expected);
    }
    ZRef<ZString> info = ZTestString("info");
    m_center->postNotificationName(ZTestString("changed").get(), mine.get(), info.get());
    ASSERT_TRUE(filtered->lastNotification);
    EXPECT_EQ(filtered->lastNotification->userInfo().get(), static_cast<ZObject*>(info.get()));
    EXPECT_EQ(filtered->lastNotification->notificationObject().get(), static_cast<ZObject*>(mine.get()));
}

TEST_F(ZNotificationCenterTest, ObserversRunInRegistrationOrder) {
    ZRef<ZTestObserver> first = observer("1");
    ZRef<ZTestObserver> second = observer("2");
    ZRef<ZTestObserver> third = observer("3");
    m_center->addObserver(second->selector(), ZTestString("n").get(), nullptr);
    m_center->addObserver(first->selector(), ZTestString("n").get(), nullptr);
    m_center->addObserver(third->selector(), ZTestString("n").get(), nullptr);
    m_center->addObserver(second->selector(), ZTestString("n").get(), nullptr);
    m_center->postNotificationName(ZTestString("n").get(), nullptr, nullptr);
    EXPECT_EQ(s_log, "2:n 1:n 3:n 2:n ");
}

TEST_F(ZNotificationCenterTest, RemoveObserverRemovesWhatMatches) {
    ZRef<ZNumber> object = ZNumber::numberWithInteger(5);
    struct Case {
        const char* what;
        const char* name;
        bool byObject;
        const char* leftAfter;  // what posts of a and b for the object reach
    };
    for (const Case& c : {Case{"observer only", nullptr, false, "o:a o:a o:b "},
                          Case{"observer and name", "a", false, "o:a o:a o:b x:b "},
                          Case{"observer and object", nullptr, true, "o:a o:a o:b x:a x:b "},
                          Case{"observer, name and object", "a", true, "o:a o:a o:b x:a x:b "}}) {
        SCOPED_TRACE(c.what);
        ZRef<ZNotificationCenter> center = ZNotificationCenter::create();
        ZRef<ZTestObserver> other = observer("o");
        ZRef<ZTestObserver> removed = observer("x");
        for (ZTestObserver* o : {other.get(), removed.get()}) {
            center->addObserver(o->selector(), ZTestString("a").get(), nullptr);
            center->addObserver(o->selector(), ZTestString("b").get(), nullptr);
            center->addObserver(o->selector(), ZTestString("a").get(), object.get());
        }
        center->removeObserver(removed.get(), c.name ? ZTestString(c.name).get() : nullptr,
                               c.byObject ? object.get() : nullptr);
        s_log.clear();
        center->postNotificationName(ZTestString("a").get(), object.get(), nullptr);
        center->postNotificationName(ZTestString("b").get(), object.get(), nullptr);
        // Both entries for "a" answer a post for the object. The log is
        // grouped by observer: the other one's entries first.
        std::string o, x;
        for (size_t at = 0; at < s_log.size();) {
            size_t end = s_log.find(' ', at);
            std::string word = s_log.substr(at, end - at + 1);
            (word[0] == 'o' ? o : x) += word;
            at = end + 1;
        }
        EXPECT_EQ(o + x, c.leftAfter);
    }
}

TEST_F(ZNotificationCenterTest, BadArgumentsAreIgnored) {
    ZRef<ZTestObserver> o = observer("o");
    m_center->addObserver(nullptr, ZTestString("n").get(), nullptr);
    m_center->addObserver(o->selector(), nullptr, nullptr);
    EXPECT_EQ(m_center->observerCount(), 0u);
    m_center->addObserver(o->selector(), ZTestString("n").get(), nullptr);
    m_center->postNotificationName(nullptr, nullptr, nullptr);
    m_center->postNotificationNameOnMainThread(nullptr, nullptr, nullptr);
    m_center->deliver(nullptr);
    m_center->removeObserver(nullptr, nullptr, nullptr);
    EXPECT_EQ(m_center->observerCount(), 1u);
    EXPECT_EQ(s_log, "");
}

// Observers may change the registrations while a delivery runs: an entry
// added is reached in the same delivery, since the count is asked at every
// step.
TEST_F(ZNotificationCenterTest, EntryAddedDuringDeliveryIsReachedByIt) {
    ZRef<ZTestObserver> adder = observer("adder");
    ZRef<ZTestObserver> added = observer("added");
    ZNotificationCenter* center = m_center.get();
    ZTestObserver* addedRaw = added.get();
    bool hasAdded = false;
    adder->hook = [&hasAdded, center, addedRaw](ZNotification*) {
        if (!hasAdded)
            center->addObserver(addedRaw->selector(), ZTestString("n").get(), nullptr);
        hasAdded = true;
    };
    m_center->addObserver(adder->selector(), ZTestString("n").get(), nullptr);
    m_center->postNotificationName(ZTestString("n").get(), nullptr, nullptr);
    EXPECT_EQ(s_log, "adder:n added:n ");
}

// An observer may remove itself and drop the last reference to itself: the
// delivery keeps it alive until its call is over.
TEST_F(ZNotificationCenterTest, ObserverRemovingAndReleasingItselfLivesUntilItsCallIsOver) {
    ZRef<ZTestObserver> leaver = observer("leaver");
    ZRef<ZTestObserver> next = observer("next");
    ZNotificationCenter* center = m_center.get();
    ZRef<ZTestObserver>* holder = &leaver;
    leaver->hook = [center, holder](ZNotification*) {
        center->removeObserver(holder->get(), nullptr, nullptr);
        *holder = nullptr;
        s_log += "dropped ";
    };
    m_center->addObserver(leaver->selector(), ZTestString("n").get(), nullptr);
    m_center->addObserver(next->selector(), ZTestString("n").get(), nullptr);
    m_center->addObserver(next->selector(), ZTestString("n").get(), nullptr);
    m_center->postNotificationName(ZTestString("n").get(), nullptr, nullptr);
    // The removal moved the later entries one place down; the delivery moved
    // with them and reaches both.
    EXPECT_EQ(s_log, "leaver:n dropped leaver:destroyed next:n next:n ");
    EXPECT_EQ(m_center->observerCount(), 2u);
}

// An entry removed during a delivery, before the delivery reaches it, is not
// called any more.
TEST_F(ZNotificationCenterTest, EntryRemovedDuringDeliveryIsNotCalled) {
    ZRef<ZTestObserver> remover = observer("remover");
    ZRef<ZTestObserver> removed = observer("removed");
    ZRef<ZTestObserver> last = observer("last");
    ZNotificationCenter* center = m_center.get();
    ZTestObserver* removedRaw = removed.get();
    remover->hook = [center, removedRaw](ZNotification*) { center->removeObserver(removedRaw, nullptr, nullptr); };
    m_center->addObserver(remover->selector(), ZTestString("n").get(), nullptr);
    m_center->addObserver(removed->selector(), ZTestString("n").get(), nullptr);
    m_center->addObserver(last->selector(), ZTestString("n").get(), nullptr);
    m_center->postNotificationName(ZTestString("n").get(), nullptr, nullptr);
    EXPECT_EQ(s_log, "remover:n last:n ");
}

// An immediate post holds the center's lock while observers run: another
// thread that adds an observer meanwhile waits until the delivery is over.
TEST_F(ZNotificationCenterTest, ImmediateDeliveryHoldsTheCenterAgainstOtherThreads) {
    ZRef<ZTestObserver> slow = observer("slow");
    ZRef<ZTestObserver> late = observer("late");
    std::atomic<bool> isInObserver{false};
    std::atomic<bool> mayLeave{false};
    std::atomic<bool> hasAdded{false};
    bool hadAddedWhileInObserver = true;
    slow->hook = [&](ZNotification*) {
        isInObserver = true;
        while (!mayLeave)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hadAddedWhileInObserver = hasAdded;
    };
    m_center->addObserver(slow->selector(), ZTestString("n").get(), nullptr);
    std::thread poster([&] { m_center->postNotificationName(ZTestString("n").get(), nullptr, nullptr); });
    while (!isInObserver)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread adder([&] {
        m_center->addObserver(late->selector(), ZTestString("n").get(), nullptr);
        hasAdded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mayLeave = true;
    poster.join();
    adder.join();
    EXPECT_FALSE(hadAddedWhileInObserver);
    EXPECT_TRUE(hasAdded);
}

// A main-thread post is delivered by the main run loop after the posting call
// has returned, with the center's lock released, and keeps the center alive
// until then.
TEST_F(ZNotificationCenterTest, MainThreadPostIsDeliveredLaterByTheMainRunLoop) {
    ZRef<ZTestObserver> o = observer("o");
    bool couldOtherThreadAdd = false;
    o->hook = [&](ZNotification* notification) {
        ZNotificationCenter* center = m_center.get();
        std::atomic<bool> added{false};
        std::thread other([&] {
            center->addObserver(o->selector(), ZTestString("other").get(), nullptr);
            added = true;
        });
        for (int i = 0; i < 5000 && !added; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        couldOtherThreadAdd = added;
        other.join();
    };
    ZRef<ZNumber> object = ZNumber::numberWithInteger(3);
    m_center->addObserver(o->selector(), ZTestString("n").get(), nullptr);
    m_center->postNotificationNameOnMainThread(ZTestString("n").get(), object.get(), nullptr);
    EXPECT_EQ(s_log, "");

    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.05).ok());
    EXPECT_EQ(s_log, "o:n ");
    EXPECT_TRUE(o->callingThreadIsMain);
    EXPECT_TRUE(couldOtherThreadAdd);
    ASSERT_TRUE(o->lastNotification);
    EXPECT_EQ(o->lastNotification->notificationObject().get(), static_cast<ZObject*>(object.get()));

    // From another thread, with the caller's reference to the center gone.
    s_log.clear();
    o->hook = nullptr;
    ZNotificationCenter* center = m_center.get();
    std::thread poster(
        [center] { center->postNotificationNameOnMainThread(ZTestString("n").get(), nullptr, nullptr); });
    poster.join();
    ZRef<ZNotificationCenter> weak = m_center;
    m_center = nullptr;
    EXPECT_EQ(weak->retainCount(), 2);  // ours and the main run loop's
    weak = nullptr;
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.05).ok());
    EXPECT_EQ(s_log, "o:n ");
}

TEST_F(ZNotificationCenterTest, DefaultCenterIsOnePerProcess) {
    ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
    ASSERT_TRUE(center);
    EXPECT_EQ(ZNotificationCenter::defaultCenter().get(), center.get());
    ZRef<ZTestObserver> o = observer("o");
    center->addObserver(o->selector(), ZTestString("DefaultCenterIsOnePerProcess").get(), nullptr);
    ZNotificationCenter::defaultCenter()->postNotificationName(ZTestString("DefaultCenterIsOnePerProcess").get(),
                                                               nullptr, nullptr);
    center->removeObserver(o.get(), nullptr, nullptr);
    EXPECT_EQ(s_log, "o:DefaultCenterIsOnePerProcess ");
}

}  // namespace

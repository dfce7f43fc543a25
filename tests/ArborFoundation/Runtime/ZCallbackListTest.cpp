#include "ArborFoundation/Runtime/ZCallbackList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ZCallbackTarget : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZCallbackTarget> create(std::string* log, const char* name) {
        return ZRef<ZCallbackTarget>(new ZCallbackTarget(log, name));
    }
    void* conformsTo(ZClassName name) override {
        return name == kClassName ? static_cast<ZCallbackTarget*>(this) : ZObject::conformsTo(name);
    }
    void called(ZObject*, int64_t value) {
        *m_log += m_name + ":" + std::to_string(value) + "(" + std::to_string(retainCount()) + ") ";
        if (list)
            list->removeCallbacksForTarget(this);
    }
    ZCallbackList* list = nullptr;  // when set, the call removes its own entries

protected:
    ZCallbackTarget(std::string* log, const char* name) : m_log(log), m_name(name) {}
    ~ZCallbackTarget() override { *m_log += m_name + ":destroyed "; }

private:
    std::string* m_log;
    std::string m_name;
};

Z_DEFINE_CLASS_NAME(ZCallbackTarget);

}  // namespace

TEST(ZCallbackList, FiresInOrderAndRemovesByTarget) {
    std::string log;
    ZRef<ZCallbackTarget> a = ZCallbackTarget::create(&log, "a");
    ZRef<ZCallbackTarget> b = ZCallbackTarget::create(&log, "b");
    ZCallbackList list;
    list.add(ZSelector::createWithMethod(a.get(), &ZCallbackTarget::called));
    list.add(ZSelector::createWithMethod(b.get(), &ZCallbackTarget::called));
    list.add(nullptr);
    list.add(ZSelector::createWithMethod(a.get(), &ZCallbackTarget::called));
    EXPECT_EQ(list.count(), 3u);
    list.fire(nullptr, 7);
    // Each target is retained for its call.
    EXPECT_EQ(log, "a:7(2) b:7(2) a:7(2) ");

    list.removeCallbacksForTarget(a.get());
    log.clear();
    list.fire(nullptr, 1);
    EXPECT_EQ(log, "b:1(2) ");

    // An entry may change the list while it fires; the change applies next
    // time.
    b->list = &list;
    log.clear();
    list.fire(nullptr, 2);
    list.fire(nullptr, 3);
    EXPECT_EQ(log, "b:2(2) ");
    EXPECT_TRUE(list.isEmpty());
}

TEST(ZCallbackList, AdjacentEntriesOfOneTargetAllGo) {
    std::string log;
    ZRef<ZCallbackTarget> a = ZCallbackTarget::create(&log, "a");
    ZRef<ZCallbackTarget> b = ZCallbackTarget::create(&log, "b");
    ZRef<ZCallbackTarget> c = ZCallbackTarget::create(&log, "c");
    ZCallbackList list;
    for (ZCallbackTarget* target : {b.get(), a.get(), a.get(), c.get(), a.get(), b.get()})
        list.add(ZSelector::createWithMethod(target, &ZCallbackTarget::called));
    list.removeCallbacksForTarget(a.get());
    EXPECT_EQ(list.count(), 3u);
    list.fire(nullptr, 1);
    // The others keep their order.
    EXPECT_EQ(log, "b:1(2) c:1(2) b:1(2) ");
}

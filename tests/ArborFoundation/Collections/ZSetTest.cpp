#include "ArborFoundation/Collections/ZSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"
#include "ZTestKey.h"

namespace {

std::string membersOf(const ZSet& set) {
    std::string out;
    ZRef<ZMutableArray> all = set.allObjects();
    for (uint64_t i = 0; i < all->count(); ++i)
        out += ZTestText(all->objectAtIndex(i)->description()) + " ";
    return out;
}

TEST(ZSetTest, FactoriesKeepDistinctMembers) {
    ZRef<ZString> a = ZTestString("a"), b = ZTestString("b");
    EXPECT_EQ(ZSet::set()->count(), 0u);
    EXPECT_EQ(ZSet::setWithObject(a.get())->count(), 1u);
    EXPECT_EQ(ZSet::setWithObject(nullptr)->count(), 0u);
    ZRef<ZSet> objects =
        ZSet::setWithObjects({a.get(), b.get(), ZTestString("a").get(), nullptr, ZTestString("c").get()});
    EXPECT_EQ(objects->count(), 2u);  // "a" twice, and nothing after the null
    EXPECT_TRUE(objects->containsObject(ZTestString("b").get()));
    EXPECT_FALSE(objects->containsObject(ZTestString("c").get()));
    EXPECT_FALSE(objects->containsObject(nullptr));

    std::vector<ZRef<ZObject>> vector{a, nullptr, b, ZTestString("b")};
    EXPECT_EQ(ZSet::setWithVector(vector)->count(), 2u);
    EXPECT_EQ(ZSet::setWithSet(objects.get())->count(), 2u);
    EXPECT_EQ(ZSet::setWithSet(nullptr)->count(), 0u);
    EXPECT_EQ(ZMutableSet::setWithObjects({a.get(), b.get()})->count(), 2u);
    EXPECT_EQ(ZMutableSet::setWithObject(a.get())->count(), 1u);
    EXPECT_EQ(ZMutableSet::setWithSet(objects.get())->count(), 2u);
}

TEST(ZSetTest, AddingAnEqualObjectReplacesTheMember) {
    ZRef<ZMutableSet> set = ZMutableSet::set();
    ZRef<ZString> first = ZTestString("m");
    ZRef<ZString> second = ZTestString("m");
    ASSERT_TRUE(set->addObject(first.get()).ok());
    ASSERT_TRUE(set->addObject(second.get()).ok());
    EXPECT_EQ(set->count(), 1u);
    EXPECT_EQ(set->member(first.get()).get(), second.get());
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(set->addObject(nullptr), ZResult(kZErrInvalidArguments));
    // Adding the member itself again keeps it.
    ASSERT_TRUE(set->addObject(second.get()).ok());
    EXPECT_EQ(set->member(first.get()).get(), second.get());
    EXPECT_FALSE(set->member(ZTestString("n").get()));
}

TEST(ZSetTest, RemovingAndBulkAdding) {
    ZRef<ZMutableSet> set = ZMutableSet::set();
    for (uint64_t h = 0; h < 20; ++h)
        EXPECT_TRUE(set->addObject(ZTestKey::withHash(h).get()).ok());
    EXPECT_EQ(set->table().bucketCount(), 32u);
    set->removeObject(ZTestKey::withHash(3).get());
    set->removeObject(ZTestKey::withHash(3).get());
    set->removeObject(nullptr);
    EXPECT_EQ(set->count(), 19u);
    EXPECT_FALSE(set->containsObject(ZTestKey::withHash(3).get()));
    set->removeAllObjects();
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->table().bucketCount(), 8u);

    ZRef<ZSet> other = ZSet::setWithObjects({ZTestKey::withHash(1).get(), ZTestKey::withHash(2).get()});
    EXPECT_TRUE(set->unionSet(other.get()).ok());
    EXPECT_TRUE(set->unionSet(nullptr).ok());
    EXPECT_TRUE(set->unionSet(set.get()).ok());
    EXPECT_EQ(membersOf(*set), "1 2 ");
    EXPECT_TRUE(set->addObjectsFromArray(
                       ZArray::arrayWithObjects({ZTestKey::withHash(2).get(), ZTestKey::withHash(9).get()}).get())
                    .ok());
    EXPECT_TRUE(set->addObjectsFromArray(nullptr).ok());
    EXPECT_TRUE(set->addObjectsFromArray(ZArray::array().get()).ok());
    EXPECT_EQ(membersOf(*set), "1 9 2 ");
}

TEST(ZSetTest, EqualityHashAndDescription) {
    ZRef<ZSet> ab = ZSet::setWithObjects({ZTestString("a").get(), ZTestString("b").get()});
    ZRef<ZMutableSet> ba = ZMutableSet::setWithObjects({ZTestString("b").get(), ZTestString("a").get()});
    EXPECT_TRUE(ab->isEqual(ba.get()));
    EXPECT_EQ(ab->hash(), ba->hash());
    EXPECT_FALSE(ab->isEqual(ZSet::setWithObject(ZTestString("a").get()).get()));
    EXPECT_FALSE(ab->isEqual(ZSet::setWithObjects({ZTestString("a").get(), ZTestString("c").get()}).get()));
    EXPECT_FALSE(ab->isEqual(nullptr));
    EXPECT_FALSE(ab->isEqual(ZTestString("a").get()));
    EXPECT_TRUE(ZSet::set()->isEqual(ZMutableSet::set().get()));
    EXPECT_EQ(ZSet::set()->hash(), 0u);

    // "a" hashes to bucket 6 and "b" to bucket 7 of 8.
    EXPECT_EQ(ZTestText(ab->description()), "{ZSet: a b }");
    EXPECT_EQ(ZTestText(ZSet::set()->description()), "{ZSet: }");
    EXPECT_EQ(ZTestText(ZMutableSet::set()->description()), "{ZMutableSet: }");

    // Only the first ten members in iteration order enter the hash.
    ZRef<ZMutableSet> x = ZMutableSet::set();
    ZRef<ZMutableSet> y = ZMutableSet::set();
    for (uint64_t h = 1; h <= 10; ++h) {
        EXPECT_TRUE(x->addObject(ZTestKey::withHash(h).get()).ok());
        EXPECT_TRUE(y->addObject(ZTestKey::withHash(h).get()).ok());
    }
    EXPECT_TRUE(x->addObject(ZTestKey::withHash(11).get()).ok());
    EXPECT_TRUE(y->addObject(ZTestKey::withHash(12).get()).ok());
    EXPECT_EQ(x->hash(), y->hash());
    EXPECT_FALSE(x->isEqual(y.get()));
}

TEST(ZSetTest, CopiesEnumeratorAndClassNames) {
    ZRef<ZMutableSet> source = ZMutableSet::setWithObjects({ZTestKey::withHash(9).get(), ZTestKey::withHash(1).get()});
    ZRef<ZObject> copy = source->copy();
    ZRef<ZObject> mutableCopy = source->mutableCopy();
    EXPECT_STREQ(copy->className(), "ZSet");
    EXPECT_STREQ(mutableCopy->className(), "ZMutableSet");
    EXPECT_EQ(ZConformsTo<ZMutableSet>(copy), nullptr);
    ASSERT_NE(ZConformsTo<ZMutableSet>(mutableCopy), nullptr);
    EXPECT_NE(ZConformsTo<ZSet>(mutableCopy), nullptr);
    EXPECT_TRUE(ZConformsTo<ZMutableSet>(mutableCopy)->addObject(ZTestKey::withHash(5).get()).ok());
    EXPECT_EQ(source->count(), 2u);
    EXPECT_TRUE(copy->isEqual(source.get()));

    ZRef<ZEnumerator> members = source->objectEnumerator();
    EXPECT_STREQ(members->className(), "ZSetEnumerator");
    EXPECT_EQ(ZConformsTo<ZEnumerator>(members), members.get());
    std::string seen;
    while (ZRef<ZObject> m = members->nextObject())
        seen += ZTestText(m->description()) + " ";
    EXPECT_EQ(seen, "9 1 ");
    EXPECT_FALSE(members->nextObject());
}

TEST(ZSetTest, ReleasesMembersOnDestroy) {
    std::string log;
    {
        ZRef<ZSet> set = ZSet::setWithObject(ZTestKey::make(1, 1, "m", &log).get());
        EXPECT_EQ(log, "");
    }
    EXPECT_EQ(log, "~m ");
}

}  // namespace

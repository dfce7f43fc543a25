#include "ArborFoundation/Collections/ZDictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"
#include "ZTestKey.h"

namespace {

ZRef<ZNumber> num(int64_t value) { return ZNumber::numberWithInteger(value); }

// The descriptions of an enumerator's objects, each followed by a space.
std::string walk(const ZRef<ZEnumerator>& enumerator) {
    std::string out;
    while (ZRef<ZObject> object = enumerator->nextObject())
        out += ZTestText(object->description()) + " ";
    return out;
}

std::string keysOf(const ZDictionary& d) {
    std::string out;
    ZRef<ZMutableArray> keys = d.allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i)
        out += ZTestText(keys->objectAtIndex(i)->description()) + " ";
    return out;
}

TEST(ZDictionaryTest, FactoriesInsertPairsInOrderAndStopAtNull) {
    ZRef<ZString> a = ZTestString("a"), b = ZTestString("b"), c = ZTestString("c");
    ZRef<ZNumber> one = num(1), two = num(2), three = num(3);

    ZRef<ZDictionary> pairs = ZDictionary::dictionaryWithNullTerminatedPairs(
        {one.get(), a.get(), two.get(), b.get(), nullptr, c.get(), three.get(), c.get()});
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->count(), 2u);
    EXPECT_EQ(pairs->intForKey(b.get()), 2);
    EXPECT_FALSE(pairs->objectForKey(c.get()));

    // A later pair with an equal key replaces the earlier value.
    ZRef<ZMutableDictionary> repeated =
        ZMutableDictionary::dictionaryWithObjectsAndKeys({one.get(), a.get(), two.get(), ZTestString("a").get()});
    EXPECT_EQ(repeated->count(), 1u);
    EXPECT_EQ(repeated->intForKey(a.get()), 2);

    ZRef<ZDictionary> arrays = ZDictionary::dictionaryWithObjectsForKeys(
        ZArray::arrayWithObjects({one.get(), two.get(), three.get()}).get(),
        ZArray::arrayWithObjects({a.get(), b.get()}).get());
    EXPECT_EQ(arrays->count(), 2u);  // the keys array's count rules
    EXPECT_EQ(arrays->intForKey(a.get()), 1);
    EXPECT_EQ(ZDictionary::dictionaryWithObjectsForKeys(nullptr, nullptr)->count(), 0u);
    // More keys than values: the keys without a value are left out.
    EXPECT_EQ(ZDictionary::dictionaryWithObjectsForKeys(ZArray::arrayWithObject(one.get()).get(),
                                                        ZArray::arrayWithObjects({a.get(), b.get()}).get())
                  ->count(),
              1u);

    std::vector<ZRef<ZObject>> keys{a, b, c};
    std::vector<ZRef<ZObject>> values{one, nullptr, three};
    ZRef<ZDictionary> vectors = ZDictionary::dictionaryWithObjectsForKeys(values, keys);
    EXPECT_EQ(vectors->count(), 2u);
    EXPECT_EQ(vectors->intForKey(c.get()), 3);

    EXPECT_EQ(ZDictionary::dictionaryWithObjectForKey(one.get(), a.get())->intForKey(a.get()), 1);
    EXPECT_EQ(ZDictionary::dictionaryWithObjectForKey(nullptr, a.get())->count(), 0u);
    EXPECT_EQ(ZDictionary::dictionary()->count(), 0u);
    EXPECT_EQ(ZDictionary::dictionaryWithDictionary(nullptr)->count(), 0u);
    EXPECT_EQ(ZMutableDictionary::dictionaryWithObjectForKey(one.get(), a.get())->count(), 1u);
}

TEST(ZDictionaryTest, ReplacingAValueKeepsTheFirstKeyObject) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    ZRef<ZString> first = ZTestString("key");
    ZRef<ZString> second = ZTestString("key");
    ASSERT_TRUE(d->setObjectForKey(num(1).get(), first.get()).ok());
    ASSERT_TRUE(d->setObjectForKey(num(2).get(), second.get()).ok());
    EXPECT_EQ(d->count(), 1u);
    ZRef<ZMutableArray> keys = d->allKeys();
    ASSERT_EQ(keys->count(), 1u);
    EXPECT_EQ(keys->objectAtIndexUnretained(0), first.get());
    EXPECT_EQ(d->intForKey(second.get()), 2);
}

TEST(ZDictionaryTest, GrowthAndIterationOrderFollowTheTable) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    EXPECT_TRUE(d->setObjectForKey(num(0).get(), ZTestKey::withHash(3).get()).ok());
    EXPECT_TRUE(d->setObjectForKey(num(0).get(), ZTestKey::withHash(19).get()).ok());
    EXPECT_EQ(keysOf(*d), "3 19 ");
    for (uint64_t h : {0, 1, 2, 4}) {
        EXPECT_TRUE(d->setObjectForKey(num(0).get(), ZTestKey::withHash(h).get()).ok());
        EXPECT_EQ(d->table().bucketCount(), 8u);
    }
    EXPECT_TRUE(d->setObjectForKey(num(0).get(), ZTestKey::withHash(5).get()).ok());  // the seventh entry
    EXPECT_EQ(d->table().bucketCount(), 16u);
    EXPECT_EQ(keysOf(*d), "0 1 2 19 3 4 5 ");

    // Copies insert in the source's order and so may order differently:
    // the copy's own growth happens at its seventh insertion.
    ZRef<ZObject> copy = d->copy();
    EXPECT_EQ(keysOf(*ZConformsTo<ZDictionary>(copy)), "0 1 2 3 19 4 5 ");
}

TEST(ZDictionaryTest, TypedGettersAnswerOnlyForTheirClass) {
    ZRef<ZString> kString = ZTestString("s"), kNumber = ZTestString("n"), kTrue = ZTestString("t"),
                  kArray = ZTestString("a"), kDict = ZTestString("d"), kMissing = ZTestString("missing"),
                  kBig = ZTestString("big");
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    EXPECT_TRUE(d->setObjectForKey(ZTestString("1").get(), kString.get()).ok());
    EXPECT_TRUE(d->setObjectForKey(num(42).get(), kNumber.get()).ok());
    EXPECT_TRUE(d->setBoolForKey(true, kTrue.get()).ok());
    EXPECT_TRUE(d->setIntegerForKey(0x100000005ll, kBig.get()).ok());
    EXPECT_TRUE(d->setObjectForKey(ZArray::array().get(), kArray.get()).ok());
    EXPECT_TRUE(d->setObjectForKey(ZDictionary::dictionary().get(), kDict.get()).ok());

    struct Case {
        const char* name;
        ZString* key;
        bool boolValue;
        int32_t intValue;
        int64_t integerValue;
        bool isString, isNumber, isArray, isDictionary;
    };
    const Case cases[] = {
        {"string", kString.get(), false, 0, 0, true, false, false, false},
        {"number", kNumber.get(), true, 42, 42, false, true, false, false},
        {"true", kTrue.get(), true, 1, 1, false, true, false, false},
        {"big", kBig.get(), true, 5, 0x100000005ll, false, true, false, false},
        {"array", kArray.get(), false, 0, 0, false, false, true, false},
        {"dictionary", kDict.get(), false, 0, 0, false, false, false, true},
        {"missing", kMissing.get(), false, 0, 0, false, false, false, false},
        {"null key", nullptr, false, 0, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d->boolForKey(c.key), c.boolValue);
        EXPECT_EQ(d->intForKey(c.key), c.intValue);
        EXPECT_EQ(d->integerForKey(c.key), c.integerValue);
        EXPECT_EQ(d->longLongForKey(c.key), c.integerValue);
        EXPECT_EQ(bool(d->stringForKey(c.key)), c.isString);
        EXPECT_EQ(bool(d->numberForKey(c.key)), c.isNumber);
        EXPECT_EQ(bool(d->arrayForKey(c.key)), c.isArray);
        EXPECT_EQ(bool(d->dictionaryForKey(c.key)), c.isDictionary);
    }
    EXPECT_EQ(d->numberForKey(kTrue.get()).get(), ZNumber::trueNumber().get());
    EXPECT_TRUE(d->setBoolForKey(false, kTrue.get()).ok());
    EXPECT_EQ(d->numberForKey(kTrue.get()).get(), ZNumber::falseNumber().get());
}

TEST(ZDictionaryTest, SettingAndRemoving) {
    ZRef<ZString> a = ZTestString("a"), b = ZTestString("b");
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionaryWithObjectForKey(num(1).get(), a.get());

    EXPECT_EQ(d->setOrRemoveObjectForKey(nullptr, b.get()), ZResult(kZOK));  // missing key: no change
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(d->setOrRemoveObjectForKey(num(2).get(), b.get()), ZResult(kZOK));
    EXPECT_EQ(d->intForKey(b.get()), 2);
    EXPECT_TRUE(d->setOrRemoveObjectForKey(nullptr, b.get()).ok());
    EXPECT_FALSE(d->objectForKey(b.get()));

    EXPECT_EQ(d->setObjectForKey(nullptr, b.get()), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(d->setObjectForKey(num(1).get(), nullptr), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(d->setOrRemoveObjectForKey(nullptr, nullptr), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(d->setBoolForKey(true, nullptr), ZResult(kZErrInvalidArguments));
    d->removeObjectForKey(nullptr);
    d->removeObjectForKey(b.get());
    EXPECT_EQ(d->count(), 1u);

    // Removing through the stored key object itself.
    ZRef<ZMutableArray> keys = d->allKeys();
    ZObject* storedKey = keys->objectAtIndexUnretained(0);
    keys = nullptr;
    a = nullptr;
    d->removeObjectForKey(storedKey);
    EXPECT_EQ(d->count(), 0u);
}

TEST(ZDictionaryTest, RemoveAllObjectsStartsTheGrowthSequenceAgain) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    for (int64_t i = 0; i < 100; ++i)
        EXPECT_TRUE(d->setIntegerForKey(i, num(i).get()).ok());
    EXPECT_EQ(d->count(), 100u);
    d->removeAllObjects();
    EXPECT_EQ(d->count(), 0u);
    EXPECT_EQ(d->table().bucketCount(), 8u);
    EXPECT_EQ(keysOf(*d), "");
    for (int64_t i = 0; i < 7; ++i)
        EXPECT_TRUE(d->setIntegerForKey(i, num(i).get()).ok());
    EXPECT_EQ(d->table().bucketCount(), 16u);
}

TEST(ZDictionaryTest, AddEntriesTakesTheOtherValues) {
    ZRef<ZString> a = ZTestString("a"), b = ZTestString("b"), c = ZTestString("c");
    ZRef<ZMutableDictionary> d =
        ZMutableDictionary::dictionaryWithObjectsAndKeys({num(1).get(), a.get(), num(2).get(), b.get()});
    ZRef<ZDictionary> other =
        ZDictionary::dictionaryWithNullTerminatedPairs({num(20).get(), b.get(), num(3).get(), c.get()});
    EXPECT_TRUE(d->addEntriesFromDictionary(other.get()).ok());
    EXPECT_EQ(d->count(), 3u);
    EXPECT_EQ(d->intForKey(a.get()), 1);
    EXPECT_EQ(d->intForKey(b.get()), 20);
    EXPECT_EQ(d->intForKey(c.get()), 3);
    EXPECT_TRUE(d->addEntriesFromDictionary(d.get()).ok());
    EXPECT_TRUE(d->addEntriesFromDictionary(nullptr).ok());
    EXPECT_EQ(d->count(), 3u);
}

TEST(ZDictionaryTest, EqualityAndHash) {
    ZRef<ZString> a = ZTestString("a"), b = ZTestString("b");
    ZRef<ZDictionary> base =
        ZDictionary::dictionaryWithNullTerminatedPairs({num(1).get(), a.get(), num(2).get(), b.get()});
    ZRef<ZMutableDictionary> same = ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {num(2).get(), ZTestString("b").get(), num(1).get(), ZTestString("a").get()});
    ZRef<ZDictionary> differentValue =
        ZDictionary::dictionaryWithNullTerminatedPairs({num(1).get(), a.get(), num(3).get(), b.get()});
    ZRef<ZDictionary> fewer = ZDictionary::dictionaryWithObjectForKey(num(1).get(), a.get());

    EXPECT_TRUE(base->isEqual(same.get()));
    EXPECT_TRUE(same->isEqual(base.get()));
    EXPECT_EQ(base->hash(), same->hash());
    EXPECT_FALSE(base->isEqual(differentValue.get()));
    EXPECT_FALSE(base->isEqual(fewer.get()));
    EXPECT_FALSE(base->isEqual(nullptr));
    EXPECT_FALSE(base->isEqual(a.get()));
    EXPECT_TRUE(ZDictionary::dictionary()->isEqual(ZMutableDictionary::dictionary().get()));
    EXPECT_EQ(ZDictionary::dictionary()->hash(), 0u);

    // Keys hashing 0..5 iterate in that order; only the first five entries
    // count, so a different value under the sixth key leaves the hash alone.
    ZRef<ZMutableDictionary> x = ZMutableDictionary::dictionary();
    ZRef<ZMutableDictionary> y = ZMutableDictionary::dictionary();
    for (uint64_t h = 0; h < 6; ++h) {
        EXPECT_TRUE(x->setIntegerForKey(static_cast<int64_t>(h), ZTestKey::withHash(h).get()).ok());
        EXPECT_TRUE(y->setIntegerForKey(h == 5 ? 99 : static_cast<int64_t>(h), ZTestKey::withHash(h).get()).ok());
    }
    EXPECT_EQ(x->hash(), y->hash());
    EXPECT_FALSE(x->isEqual(y.get()));
    EXPECT_TRUE(y->setIntegerForKey(100, ZTestKey::withHash(4).get()).ok());
    EXPECT_NE(x->hash(), y->hash());
}

TEST(ZDictionaryTest, Description) {
    ZRef<ZDictionary> two = ZDictionary::dictionaryWithNullTerminatedPairs(
        {num(1).get(), ZTestString("a").get(), num(2).get(), ZTestString("b").get()});
    EXPECT_EQ(ZTestText(two->description()), "{ZDictionary:\n  a: 1, \n  b: 2}\n");
    EXPECT_EQ(ZTestText(ZDictionary::dictionary()->description()), "{ZDictionary:\n}\n");
    EXPECT_EQ(ZTestText(ZMutableDictionary::dictionary()->description()), "{ZMutableDictionary:\n}\n");
}

TEST(ZDictionaryTest, CopiesAreIndependentAndOfTheirOwnClass) {
    ZRef<ZString> a = ZTestString("a");
    ZRef<ZMutableDictionary> source = ZMutableDictionary::dictionaryWithObjectForKey(num(1).get(), a.get());
    ZRef<ZObject> copy = source->copy();
    ZRef<ZObject> mutableCopy = source->mutableCopy();
    EXPECT_STREQ(copy->className(), "ZDictionary");
    EXPECT_STREQ(mutableCopy->className(), "ZMutableDictionary");
    EXPECT_EQ(ZConformsTo<ZMutableDictionary>(copy), nullptr);
    ZMutableDictionary* changed = ZConformsTo<ZMutableDictionary>(mutableCopy);
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(ZConformsTo<ZDictionary>(changed), nullptr);
    EXPECT_TRUE(copy->isEqual(source.get()));
    EXPECT_TRUE(changed->setIntegerForKey(5, a.get()).ok());
    EXPECT_EQ(source->intForKey(a.get()), 1);
    EXPECT_EQ(ZConformsTo<ZDictionary>(copy)->intForKey(a.get()), 1);
}

TEST(ZDictionaryTest, EnumeratorsAndIteratorWalkInTableOrder) {
    ZRef<ZDictionary> d = ZDictionary::dictionaryWithNullTerminatedPairs(
        {ZTestString("x").get(), ZTestKey::withHash(9).get(), ZTestString("y").get(), ZTestKey::withHash(1).get(),
         ZTestString("z").get(), ZTestKey::withHash(2).get()});
    ZRef<ZEnumerator> keys = d->keyEnumerator();
    EXPECT_EQ(walk(keys), "9 1 2 ");
    EXPECT_FALSE(keys->nextObject());
    EXPECT_EQ(walk(d->objectEnumerator()), "x y z ");
    EXPECT_STREQ(keys->className(), "ZDictionaryEnumerator");
    EXPECT_EQ(ZConformsTo<ZEnumerator>(keys), keys.get());

    ZDictionaryIterator pairs(d.get(), /*keys=*/true);
    ZRef<ZObject> value = ZTestString("stale");
    std::string seen;
    while (ZRef<ZObject> key = pairs.nextPair(value))
        seen += ZTestText(key->description()) + "=" + ZTestText(value->description()) + " ";
    EXPECT_EQ(seen, "9=x 1=y 2=z ");
    EXPECT_FALSE(value);

    // An enumerator keeps the dictionary alive.
    keys = nullptr;
    pairs = ZDictionaryIterator(nullptr, /*keys=*/true);
    EXPECT_FALSE(pairs.next());
    ZDictionary* raw = d.get();
    ZRef<ZEnumerator> values = d->objectEnumerator();
    d = nullptr;
    EXPECT_EQ(raw->retainCount(), 1);
    EXPECT_EQ(walk(values), "x y z ");
}

TEST(ZDictionaryTest, ReleasesKeysAndValuesOnceEach) {
    std::string log;
    {
        ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
        ZRef<ZTestKey> key = ZTestKey::make(1, 1, "key", &log);
        ZRef<ZTestKey> value = ZTestKey::make(2, 2, "value", &log);
        ZRef<ZTestKey> replaced = ZTestKey::make(3, 3, "replaced", &log);
        EXPECT_TRUE(d->setObjectForKey(replaced.get(), key.get()).ok());
        EXPECT_TRUE(d->setObjectForKey(value.get(), ZTestKey::make(1, 1, "equal key", &log).get()).ok());
        EXPECT_EQ(log, "~equal key ");
        replaced = nullptr;
        EXPECT_EQ(log, "~equal key ~replaced ");
        key = nullptr;
        value = nullptr;
        log.clear();
    }
    EXPECT_EQ(log, "~value ~key ");
}

}  // namespace

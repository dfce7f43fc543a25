#include "ArborFoundation/Collections/ZArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"

namespace {

// An element with a value: equal by value, hashed by value, described as the
// number. Its destruction is logged, with the count of a watched array at
// that moment when one is set.
class ZItem : public ZObject {
    Z_DECLARE_CLASS();

public:
    ZItem(int value, std::string* log = nullptr, ZArray* watched = nullptr)
        : m_value(value), m_log(log), m_watched(watched) {}

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZItem*>(this);
        return ZObject::conformsTo(name);
    }
    bool isEqual(const ZObject* other) const override {
        auto* item = ZConformsTo<ZItem>(const_cast<ZObject*>(other));
        return item && item->m_value == m_value;
    }
    uint64_t hash() const override { return uint64_t(m_value); }
    ZRef<ZString> description() const override {
        return ZString::stringWithUTF8String(std::to_string(m_value).c_str());
    }
    void destroy() override {
        if (m_log) {
            *m_log += "destroy " + std::to_string(m_value);
            if (m_watched)
                *m_log += " seeing " + std::to_string(m_watched->count());
            *m_log += " ";
        }
        ZObject::destroy();
    }
    int value() const { return m_value; }

protected:
    ~ZItem() override = default;

private:
    int m_value;
    std::string* m_log;
    ZArray* m_watched;
};
Z_DEFINE_CLASS_NAME(ZItem);

// Comparators and predicates over items.
class ZItemRules : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZItemRules*>(this);
        return ZObject::conformsTo(name);
    }
    int64_t ascending(ZItem* a, ZItem* b) {
        ++m_calls;
        return int64_t(a->value()) - int64_t(b->value());
    }
    int64_t alwaysBefore(ZItem*, ZItem*) { return -1; }
    int64_t alwaysAfter(ZItem*, ZItem*) { return 1; }
    int64_t randomOrder(ZItem*, ZItem*) { return int64_t(m_random() % 3) - 1; }
    bool isEven(ZItem* a) { return a->value() % 2 == 0; }
    bool rejectAll(ZItem*) { return false; }

    int m_calls = 0;
    std::mt19937 m_random{1234};

protected:
    ~ZItemRules() override = default;
};
Z_DEFINE_CLASS_NAME(ZItemRules);

int64_t ascendingFunction(ZObject* a, ZObject* b, void* context) {
    EXPECT_EQ(context, nullptr);
    return int64_t(ZConformsTo<ZItem>(a)->value()) - int64_t(ZConformsTo<ZItem>(b)->value());
}

// Items kept alive by the test while arrays come and go.
class ZArrayTest : public ::testing::Test {
protected:
    ZItem* item(int value) {
        m_items.emplace_back(new ZItem(value));
        return m_items.back().get();
    }
    std::vector<MObject*> items(std::initializer_list<int> values) {
        std::vector<MObject*> out;
        for (int v : values)
            out.push_back(item(v));
        return out;
    }
    ZRef<ZMutableArray> mutableArray(std::initializer_list<int> values) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (int v : values)
            EXPECT_TRUE(array->addObject(item(v)).ok());
        return array;
    }
    static std::vector<int> values(const ZArray* array) {
        std::vector<int> out;
        for (uint64_t i = 0; i < array->count(); ++i)
            out.push_back(ZConformsTo<ZItem>(array->objectAtIndexUnretained(i))->value());
        return out;
    }

    ZRef<ZItemRules> m_rules{new ZItemRules()};
    ZRef<ZSelector> m_ascending = ZSelector::createWithMethod(m_rules.get(), &ZItemRules::ascending);
    std::vector<ZRef<ZItem>> m_items;
};

TEST_F(ZArrayTest, FactoriesKeepOrderAndSkipNulls) {
    std::vector<MObject*> three = items({1, 2, 3});
    std::vector<ZRef<ZObject>> refs = {ZRef<ZObject>(item(4)), nullptr, ZRef<ZObject>(item(5))};
    ZRef<ZMutableArray> source = mutableArray({6, 7});
    struct Case {
        const char* name;
        ZRef<ZArray> array;
        std::vector<int> values;
        const char* className;
    };
    Case cases[] = {
        {"empty", ZArray::array(), {}, "ZArray"},
        {"one", ZArray::arrayWithObject(three[0]), {1}, "ZArray"},
        {"null one", ZArray::arrayWithObject(nullptr), {}, "ZArray"},
        {"objects", ZArray::arrayWithObjects({three[0], nullptr, three[1], three[2]}), {1, 2, 3}, "ZArray"},
        {"object pointers", ZArray::arrayWithObjectPointers(three), {1, 2, 3}, "ZArray"},
        {"vector of references", ZArray::arrayWithVector(refs), {4, 5}, "ZArray"},
        {"of a mutable array", ZArray::arrayWithArray(source.get()), {6, 7}, "ZArray"},
        {"of null", ZArray::arrayWithArray(nullptr), {}, "ZArray"},
        {"copy of a mutable array", ZRef<ZArray>(ZConformsTo<ZArray>(source->copy())), {6, 7}, "ZArray"},
        {"mutable empty", ZMutableArray::array(), {}, "ZMutableArray"},
        {"mutable one", ZMutableArray::arrayWithObject(three[2]), {3}, "ZMutableArray"},
        {"mutable objects", ZMutableArray::arrayWithObjects({three[1], three[0]}), {2, 1}, "ZMutableArray"},
        {"mutable of array", ZMutableArray::arrayWithArray(ZArray::arrayWithObjectPointers(three).get()), {1, 2, 3},
         "ZMutableArray"},
        {"mutable copy", ZRef<ZArray>(ZConformsTo<ZArray>(ZArray::arrayWithObject(three[0])->mutableCopy())), {1},
         "ZMutableArray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.array);
        EXPECT_EQ(values(c.array.get()), c.values);
        EXPECT_STREQ(c.array->className(), c.className);
    }
    // A copy is a new array, also of an immutable one.
    ZRef<ZArray> immutable = ZArray::arrayWithObjectPointers(three);
    EXPECT_NE(immutable->copy().get(), immutable.get());
    EXPECT_EQ(immutable->capacity(), 3u);
}

TEST_F(ZArrayTest, EverySlotHoldsOneReference) {
    std::string log;
    ZItem* shared = new ZItem(1, &log);
    {
        ZRef<ZItem> holder(shared);
        ZRef<ZMutableArray> array = ZMutableArray::arrayWithObjects({shared, shared});
        EXPECT_TRUE(array->addObject(shared).ok());
        EXPECT_EQ(shared->retainCount(), 4);
        ZRef<ZArray> copy = ZArray::arrayWithArray(array.get());
        EXPECT_EQ(shared->retainCount(), 7);
        EXPECT_TRUE(array->removeObjectAtIndex(0).ok());
        EXPECT_EQ(shared->retainCount(), 6);
        array = nullptr;
        holder = nullptr;
        EXPECT_EQ(shared->retainCount(), 3);
        EXPECT_EQ(log, "");
        // objectAtIndex hands out a reference, objectAtIndexUnretained does not.
        ZRef<ZObject> got = copy->objectAtIndex(1);
        EXPECT_EQ(shared->retainCount(), 4);
        EXPECT_EQ(copy->objectAtIndexUnretained(1), shared);
        EXPECT_EQ(shared->retainCount(), 4);
    }
    EXPECT_EQ(log, "destroy 1 ");
}

TEST_F(ZArrayTest, LookupsOutsideTheArrayAnswerNothing) {
    ZRef<ZArray> empty = ZArray::array();
    ZRef<ZArray> two = ZArray::arrayWithObjects({item(1), item(2)});
    EXPECT_TRUE(empty->firstObject().isNull());
    EXPECT_TRUE(empty->lastObject().isNull());
    EXPECT_TRUE(two->objectAtIndex(2).isNull());
    EXPECT_EQ(two->objectAtIndexUnretained(UINT64_MAX), nullptr);
    EXPECT_EQ(ZConformsTo<ZItem>(two->firstObject())->value(), 1);
    EXPECT_EQ(ZConformsTo<ZItem>(two->lastObject())->value(), 2);
    EXPECT_EQ(two->indexOfObjectInRange(item(2), ZMakeRange(1, 2)), ZNotFound);
    EXPECT_EQ(two->indexOfObjectInRange(item(2), ZMakeRange(UINT64_MAX, 2)), ZNotFound);
}

TEST_F(ZArrayTest, SearchesCompareWithIsEqual) {
    ZRef<ZArray> array = ZArray::arrayWithObjects({item(5), item(6), item(5), item(7)});
    struct Case {
        int value;
        ZRange range;
        uint64_t index;
    };
    const Case cases[] = {
        {5, ZMakeRange(0, 4), 0}, {5, ZMakeRange(1, 3), 2}, {7, ZMakeRange(0, 3), ZNotFound},
        {8, ZMakeRange(0, 4), ZNotFound}, {6, ZMakeRange(1, 0), ZNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new item equal to, not identical with, the element.
        EXPECT_EQ(array->indexOfObjectInRange(item(c.value), c.range), c.index);
    }
    EXPECT_EQ(array->indexOfObject(item(7)), 3u);
    EXPECT_TRUE(array->containsObject(item(6)));
    EXPECT_FALSE(array->containsObject(item(9)));
    EXPECT_FALSE(array->containsObject(nullptr));
}

TEST_F(ZArrayTest, EqualityAndHash) {
    struct Case {
        const char* name;
        ZRef<ZArray> a;
        ZRef<ZObject> b;
        bool equal;
    };
    ZRef<ZArray> six = ZArray::arrayWithObjectPointers(items({1, 2, 3, 4, 8, 16}));
    ZRef<ZArray> sixOther = ZArray::arrayWithObjectPointers(items({1, 2, 3, 4, 8, 99}));
    Case cases[] = {
        {"both empty", ZArray::array(), ZMutableArray::array(), true},
        {"equal elements", ZArray::arrayWithObjectPointers(items({1, 2})), mutableArray({1, 2}), true},
        {"order matters", ZArray::arrayWithObjectPointers(items({1, 2})), mutableArray({2, 1}), false},
        {"counts differ", ZArray::arrayWithObjectPointers(items({1, 2})), mutableArray({1, 2, 3}), false},
        {"not an array", ZArray::arrayWithObject(item(1)), ZRef<ZObject>(item(1)), false},
        {"null", ZArray::array(), nullptr, false},
        {"only the sixth differs", six, sixOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->isEqual(c.b.get()), c.equal);
    }
    // The count of hashed elements (at most five) xor their hashes.
    EXPECT_EQ(ZArray::array()->hash(), 0u);
    EXPECT_EQ(ZArray::arrayWithObject(item(5))->hash(), 1u ^ 5u);
    EXPECT_EQ(ZArray::arrayWithObjectPointers(items({1, 2, 4}))->hash(), 3u ^ 1u ^ 2u ^ 4u);
    EXPECT_EQ(six->hash(), 5u ^ 1u ^ 2u ^ 3u ^ 4u ^ 8u);
    EXPECT_EQ(six->hash(), sixOther->hash());
}

// An array that holds one child twice at every level has 2^200 paths; an
// array compares equal to itself without walking them.
TEST_F(ZArrayTest, AnArrayEqualsItselfWithoutWalkingSharedChildren) {
    ZRef<ZArray> chain = ZArray::array();
    for (int level = 0; level < 200; ++level)
        chain = ZArray::arrayWithObjects({chain.get(), chain.get()});
    EXPECT_TRUE(chain->isEqual(chain.get()));
}

TEST_F(ZArrayTest, DescriptionAndJoining) {
    ZRef<ZString> dash = ZString::stringWithUTF8String("-");
    struct Case {
        const char* name;
        ZRef<ZString> text;
        const char* expected;
    };
    Case cases[] = {
        {"empty", ZArray::array()->description(), "[ZArray:]"},
        {"one", ZArray::arrayWithObject(item(42))->description(), "[ZArray:42]"},
        {"two", ZArray::arrayWithObjects({item(1), item(2)})->description(), "[ZArray:1, 2]"},
        {"mutable", mutableArray({7})->description(), "[ZMutableArray:7]"},
        {"nested",
         ZArray::arrayWithObjects({ZArray::arrayWithObject(item(1)).get(), item(2)})->description(),
         "[ZArray:[ZArray:1], 2]"},
        {"join empty", ZArray::array()->componentsJoinedByString(dash.get()), ""},
        {"join one", ZArray::arrayWithObject(item(1))->componentsJoinedByString(dash.get()), "1"},
        {"join three", mutableArray({1, 2, 3})->componentsJoinedByString(dash.get()), "1-2-3"},
        {"join null separator", mutableArray({1, 2, 3})->componentsJoinedByString(nullptr), "123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZStringToUTF8(c.text, "(null)"), c.expected);
    }
}

TEST_F(ZArrayTest, ConformsToItsClasses) {
    ZRef<ZArray> immutable = ZArray::array();
    ZRef<ZMutableArray> changing = ZMutableArray::array();
    EXPECT_EQ(ZConformsTo<ZArray>(immutable), immutable.get());
    EXPECT_EQ(ZConformsTo<ZMutableArray>(immutable), nullptr);
    EXPECT_EQ(ZConformsTo<ZArray>(changing), changing.get());
    EXPECT_EQ(ZConformsTo<ZMutableArray>(changing), changing.get());
    EXPECT_EQ(ZConformsTo<ZObject>(changing), changing.get());
}

TEST_F(ZArrayTest, SortedRangeSearch) {
    ZRef<ZArray> runs = ZArray::arrayWithObjectPointers(items({1, 2, 2, 2, 3}));
    ZRef<ZArray> odd = ZArray::arrayWithObjectPointers(items({1, 3, 5, 7}));
    struct Case {
        const char* name;
        ZArray* array;
        int target;
        ZRange range;
        uint32_t options;
        uint64_t index;
    };
    const uint32_t first = kZBinarySearchingFirstEqual;
    const uint32_t last = kZBinarySearchingLastEqual;
    const uint32_t insertion = kZBinarySearchingInsertionIndex;
    const Case cases[] = {
        {"first equal", runs.get(), 2, ZMakeRange(0, 5), first, 1},
        {"last equal", runs.get(), 2, ZMakeRange(0, 5), last, 3},
        {"after the equal element found", runs.get(), 2, ZMakeRange(0, 5), insertion, 3},
        {"first option wins", runs.get(), 2, ZMakeRange(0, 5), first | last | insertion, 1},
        {"no option", runs.get(), 2, ZMakeRange(0, 5), 0, ZNotFound},
        {"first not found", runs.get(), 9, ZMakeRange(0, 5), first, ZNotFound},
        {"last not found", runs.get(), 0, ZMakeRange(0, 5), last, ZNotFound},
        {"insert before all", runs.get(), 0, ZMakeRange(0, 5), insertion, 0},
        {"insert after all", runs.get(), 4, ZMakeRange(0, 5), insertion, 5},
        {"insert between", odd.get(), 4, ZMakeRange(0, 4), insertion, 2},
        {"insert between later", odd.get(), 6, ZMakeRange(0, 4), insertion, 3},
        {"empty range inserts at its location", runs.get(), 2, ZMakeRange(2, 0), insertion, 2},
        {"empty range at the end", odd.get(), 9, ZMakeRange(4, 0), insertion, 4},
        {"first equal stops at the range", runs.get(), 2, ZMakeRange(2, 3), first, 2},
        {"last equal stops at the range", runs.get(), 2, ZMakeRange(0, 3), last, 2},
        {"range outside", runs.get(), 2, ZMakeRange(4, 2), insertion, ZNotFound},
        {"range overflowing", runs.get(), 2, ZMakeRange(1, UINT64_MAX), first, ZNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.array->indexOfObjectInSortedRange(item(c.target), c.range, c.options, m_ascending.get()),
                  c.index);
    }
    EXPECT_EQ(runs->indexOfObjectInSortedRange(item(2), ZMakeRange(0, 5), first, nullptr), ZNotFound);
}

TEST_F(ZArrayTest, SortednessAndPredicates) {
    ZRef<ZSelector> even = ZSelector::createWithMethod(m_rules.get(), &ZItemRules::isEven);
    struct Case {
        std::vector<int> values;
        bool sorted;
        bool allEven;
    };
    const Case cases[] = {
        {{}, true, true},          {{3}, true, false},         {{2, 4, 4, 8}, true, true},
        {{2, 4, 3}, false, false}, {{8, 2}, false, true},      {{1, 1, 1}, true, false},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (int v : c.values)
            EXPECT_TRUE(array->addObject(item(v)).ok());
        SCOPED_TRACE(ZStringToUTF8(array->description(), "(null)"));
        EXPECT_EQ(array->isSortedUsingComparator(m_ascending.get()), c.sorted);
        EXPECT_EQ(array->allObjectsPass(even.get()), c.allEven);
    }
}

TEST_F(ZArrayTest, MutableCapacityGrowsByPowersOfTwo) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    EXPECT_EQ(array->capacity(), 0u);
    std::vector<uint64_t> growth;
    for (int i = 0; i < 33; ++i) {
        EXPECT_TRUE(array->addObject(item(i)).ok());
        if (i + 1 == 1 || i + 1 == 9 || i + 1 == 33)
            growth.push_back(array->capacity());
    }
    EXPECT_EQ(growth, (std::vector<uint64_t>{8, 16, 64}));

    ZRef<ZMutableArray> copy = ZMutableArray::arrayWithArray(array.get());
    // One at a time: 64 down to 17 elements, 16 from 16 down to none.
    while (array->count() > 0) {
        EXPECT_TRUE(array->removeLastObject().ok());
        uint64_t n = array->count();
        SCOPED_TRACE(n);
        EXPECT_EQ(array->capacity(), n >= 17 ? 64u : 16u);
    }
    // All at once: straight to 8.
    EXPECT_EQ(copy->capacity(), 64u);
    copy->removeAllObjects();
    EXPECT_EQ(copy->count(), 0u);
    EXPECT_EQ(copy->capacity(), 8u);
}

TEST_F(ZArrayTest, MutationsChangeTheContents) {
    ZRef<ZMutableArray> array = mutableArray({1, 2, 3});
    ZItem* nine = item(9);
    struct Step {
        const char* name;
        std::function<ZResult()> run;
        ZResult result;
        std::vector<int> values;
    };
    const Step steps[] = {
        {"insert at 0", [&] { return array->insertObjectAtIndex(item(0), 0); }, kZOK, {0, 1, 2, 3}},
        {"insert in the middle", [&] { return array->insertObjectAtIndex(item(5), 2); }, kZOK, {0, 1, 5, 2, 3}},
        {"insert at the count", [&] { return array->insertObjectAtIndex(item(4), 5); }, kZOK, {0, 1, 5, 2, 3, 4}},
        {"insert past the count", [&] { return array->insertObjectAtIndex(item(8), 7); }, kZErrInvalidArguments,
         {0, 1, 5, 2, 3, 4}},
        {"insert null", [&] { return array->insertObjectAtIndex(nullptr, 0); }, kZErrInvalidArguments,
         {0, 1, 5, 2, 3, 4}},
        {"add null", [&] { return array->addObject(nullptr); }, kZErrInvalidArguments, {0, 1, 5, 2, 3, 4}},
        {"remove first", [&] { return array->removeFirstObject(); }, kZOK, {1, 5, 2, 3, 4}},
        {"remove last", [&] { return array->removeLastObject(); }, kZOK, {1, 5, 2, 3}},
        {"remove at", [&] { return array->removeObjectAtIndex(1); }, kZOK, {1, 2, 3}},
        {"remove at the count", [&] { return array->removeObjectAtIndex(3); }, kZErrInvalidArguments, {1, 2, 3}},
        {"replace", [&] { return array->replaceObjectAtIndex(0, nine); }, kZOK, {9, 2, 3}},
        {"replace with itself", [&] { return array->replaceObjectAtIndex(0, nine); }, kZOK, {9, 2, 3}},
        {"replace outside", [&] { return array->replaceObjectAtIndex(3, nine); }, kZErrInvalidArguments, {9, 2, 3}},
        {"exchange", [&] { return array->exchangeObjectAtIndex(0, 2); }, kZOK, {3, 2, 9}},
        {"exchange outside", [&] { return array->exchangeObjectAtIndex(0, 3); }, kZErrInvalidArguments, {3, 2, 9}},
        {"add from itself", [&] { return array->addObjectsFromArray(array.get()); }, kZOK, {3, 2, 9, 3, 2, 9}},
        {"add from null", [&] { return array->addObjectsFromArray(nullptr); }, kZOK, {3, 2, 9, 3, 2, 9}},
        {"remove range", [&] { return array->removeObjectsInRange(ZMakeRange(1, 3)); }, kZOK, {3, 2, 9}},
        {"remove range outside", [&] { return array->removeObjectsInRange(ZMakeRange(2, 2)); },
         kZErrInvalidArguments, {3, 2, 9}},
        {"remove all", [&] { array->removeAllObjects(); return ZResult(kZOK); }, kZOK, {}},
        {"remove first of none", [&] { return array->removeFirstObject(); }, kZErrInvalidArguments, {}},
        {"remove last of none", [&] { return array->removeLastObject(); }, kZErrInvalidArguments, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.run(), step.result);
        EXPECT_EQ(values(array.get()), step.values);
    }
    // Two slots of nine were dropped again; the test's own reference remains.
    EXPECT_EQ(nine->retainCount(), 1);
}

TEST_F(ZArrayTest, RemoveObjectRemovesEveryEqualElement) {
    ZRef<ZMutableArray> array = mutableArray({1, 2, 1, 1, 3, 1});
    array->removeObject(item(1));
    EXPECT_EQ(values(array.get()), (std::vector<int>{2, 3}));
    array->removeObject(item(7));
    array->removeObject(nullptr);
    EXPECT_EQ(values(array.get()), (std::vector<int>{2, 3}));
}

TEST_F(ZArrayTest, RemovedElementsAreDestroyedAfterTheArrayHasChanged) {
    std::string log;
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (int v : {1, 2, 3, 4, 5, 6})
        EXPECT_TRUE(array->addObject(ZRef<ZItem>(new ZItem(v, &log, array.get())).get()).ok());

    EXPECT_TRUE(array->removeObjectAtIndex(0).ok());
    EXPECT_EQ(log, "destroy 1 seeing 5 ");
    log.clear();
    EXPECT_TRUE(array->replaceObjectAtIndex(0, ZRef<ZItem>(new ZItem(7, &log, array.get())).get()).ok());
    EXPECT_EQ(log, "destroy 2 seeing 5 ");
    log.clear();
    EXPECT_TRUE(array->removeObjectsInRange(ZMakeRange(1, 2)).ok());
    EXPECT_EQ(log, "destroy 3 seeing 3 destroy 4 seeing 3 ");
    log.clear();
    // The only reference to the object removed is the array's own: it must
    // stay alive while later elements are compared with it.
    array->removeObject(array->objectAtIndexUnretained(0));
    EXPECT_EQ(log, "destroy 7 seeing 2 ");
    log.clear();
    array->removeAllObjects();
    EXPECT_EQ(log, "destroy 5 seeing 0 destroy 6 seeing 0 ");
}

TEST_F(ZArrayTest, SortingOrdersByTheComparator) {
    std::mt19937 random(42);
    std::vector<std::vector<int>> inputs = {{}, {1}, {2, 1}, {3, 1, 2}, {5, 5, 5, 5}, {1, 2, 3, 4, 5}};
    std::vector<int> reversed, shuffled, fewValues;
    for (int i = 0; i < 2000; ++i) {
        reversed.push_back(2000 - i);
        shuffled.push_back(int(random() % 100000));
        fewValues.push_back(int(random() % 3));
    }
    inputs.push_back(reversed);
    inputs.push_back(shuffled);
    inputs.push_back(fewValues);
    for (const std::vector<int>& input : inputs) {
        SCOPED_TRACE(input.size());
        std::vector<int> expected = input;
        std::sort(expected.begin(), expected.end());
        for (bool useFunction : {false, true}) {
            ZRef<ZMutableArray> array = ZMutableArray::array();
            for (int v : input)
                EXPECT_TRUE(array->addObject(item(v)).ok());
            if (useFunction)
                array->sortUsingFunction(&ascendingFunction);
            else
                array->sortUsingComparator(m_ascending.get());
            EXPECT_EQ(values(array.get()), expected);
            EXPECT_TRUE(array->isSortedUsingComparator(m_ascending.get()));
        }
    }
}

TEST_F(ZArrayTest, InconsistentComparatorsNeverLeaveTheArray) {
    ZRef<ZSelector> comparators[] = {
        ZSelector::createWithMethod(m_rules.get(), &ZItemRules::alwaysBefore),
        ZSelector::createWithMethod(m_rules.get(), &ZItemRules::alwaysAfter),
        ZSelector::createWithMethod(m_rules.get(), &ZItemRules::randomOrder),
    };
    for (const ZRef<ZSelector>& comparator : comparators) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (int i = 0; i < 500; ++i)
            EXPECT_TRUE(array->addObject(item(i % 37)).ok());
        std::vector<int> before = values(array.get());
        array->sortUsingComparator(comparator.get());
        std::vector<int> after = values(array.get());
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        // The binary search stays inside the range as well.
        EXPECT_LE(array->indexOfObjectInSortedRange(item(3), ZMakeRange(0, 500), kZBinarySearchingInsertionIndex,
                                                    comparator.get()),
                  500u);
    }
}

TEST_F(ZArrayTest, FilterKeepsWhatThePredicateAccepts) {
    ZRef<ZSelector> even = ZSelector::createWithMethod(m_rules.get(), &ZItemRules::isEven);
    ZRef<ZSelector> none = ZSelector::createWithMethod(m_rules.get(), &ZItemRules::rejectAll);
    struct Case {
        std::vector<int> values;
        ZSelector* predicate;
        uint64_t count;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 8, 9}, even.get(), 4, {2, 4, 6, 8}},
        {{1, 2, 3}, none.get(), 0, {}},
        {{}, none.get(), 0, {}},
        {{1, 2}, nullptr, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (int v : c.values)
            EXPECT_TRUE(array->addObject(item(v)).ok());
        SCOPED_TRACE(ZStringToUTF8(array->description(), "(null)"));
        EXPECT_EQ(array->filterUsingPredicate(c.predicate), c.count);
        EXPECT_EQ(values(array.get()), c.kept);
    }
}

std::vector<int> drain(ZEnumerator* enumerator) {
    std::vector<int> out;
    while (ZRef<ZObject> next = enumerator->nextObject())
        out.push_back(ZConformsTo<ZItem>(next)->value());
    return out;
}

TEST_F(ZArrayTest, EnumeratorsWalkByIndex) {
    ZRef<ZArray> immutable = ZArray::arrayWithObjectPointers(items({1, 2, 3}));
    ZRef<ZEnumerator> enumerator = immutable->objectEnumerator();
    EXPECT_NE(ZConformsTo<ZArrayEnumerator>(enumerator), nullptr);
    EXPECT_EQ(ZConformsTo<ZEnumerator>(enumerator->object()), enumerator.get());
    // The enumerator keeps its array alive.
    ZArray* raw = immutable.get();
    immutable = nullptr;
    EXPECT_EQ(raw->retainCount(), 1);
    EXPECT_EQ(drain(enumerator.get()), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(enumerator->nextObject().isNull());

    ZRef<ZEnumerator> empty = ZArray::array()->objectEnumerator();
    EXPECT_TRUE(empty->nextObject().isNull());
}

TEST_F(ZArrayTest, MutableEnumeratorFollowsTheLiveArray) {
    ZRef<ZMutableArray> array = mutableArray({0, 1, 2, 3, 4});
    ZRef<ZEnumerator> enumerator = array->objectEnumerator();
    EXPECT_NE(ZConformsTo<ZMutableArrayEnumerator>(enumerator), nullptr);
    EXPECT_EQ(ZConformsTo<ZItem>(enumerator->nextObject())->value(), 0);
    EXPECT_EQ(ZConformsTo<ZItem>(enumerator->nextObject())->value(), 1);
    // Removing element 0 moves 2 to index 1, which was already passed.
    EXPECT_TRUE(array->removeObjectAtIndex(0).ok());
    EXPECT_EQ(ZConformsTo<ZItem>(enumerator->nextObject())->value(), 3);
    // Additions at the end are seen; an insertion forgets the enumerator but
    // it goes on following the contents.
    EXPECT_TRUE(array->addObject(item(5)).ok());
    EXPECT_TRUE(array->insertObjectAtIndex(item(9), 0).ok());
    ZRef<ZEnumerator> second = array->objectEnumerator();
    EXPECT_EQ(drain(enumerator.get()), (std::vector<int>{3, 4, 5}));
    enumerator = nullptr;
    EXPECT_EQ(drain(second.get()), (std::vector<int>{9, 1, 2, 3, 4, 5}));
    // The last enumerator holds the last reference to the array.
    ZMutableArray* raw = array.get();
    array = nullptr;
    EXPECT_EQ(raw->retainCount(), 1);
    second = nullptr;
}

}  // namespace

#include "ArborFoundation/Collections/ZHashTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZTestKey.h"

namespace {

// The keys' names in iteration order.
std::string order(const ZHashTable& table) {
    std::string names;
    ZHashCursor cursor(&table);
    while (ZHashNode* node = cursor.next()) {
        names += static_cast<ZTestKey*>(node->key.get())->name();
        names += " ";
    }
    return names;
}

TEST(ZHashTableTest, BucketsDoubleWhenThreeQuartersAreExceeded) {
    ZHashTable table;
    EXPECT_EQ(table.bucketCount(), 8u);
    EXPECT_EQ(table.loadLimit(), 75u);
    // {entries after the insertion, bucket count after it}
    const std::pair<uint64_t, uint64_t> steps[] = {{1, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}, {24, 32}, {25, 64}};
    uint64_t inserted = 0;
    for (auto [entries, buckets] : steps) {
        while (inserted < entries) {
            ZRef<ZTestKey> key = ZTestKey::withHash(inserted++);
            ASSERT_TRUE(table.set(key.get(), key.get()).ok());
        }
        EXPECT_EQ(table.count(), entries);
        EXPECT_EQ(table.bucketCount(), buckets) << "after " << entries << " entries";
    }
    // Removal never shrinks.
    for (uint64_t i = 0; i < 25; ++i)
        EXPECT_TRUE(table.remove(ZTestKey::withHash(i).get()));
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.bucketCount(), 64u);
}

TEST(ZHashTableTest, NewNodesGoToTheChainEndAndGrowthReversesCollidingNodes) {
    ZHashTable table;
    for (uint64_t h : {3, 19})
        EXPECT_TRUE(table.addMember(ZTestKey::withHash(h).get()).ok());
    EXPECT_EQ(order(table), "3 19 ");

    // Bucket 1 of 8 holds 1, 9, 17 in insertion order; 5 more entries grow
    // the table to 16, where 1 and 17 share bucket 1 in reverse walk order
    // and 9 moves to bucket 9.
    ZHashTable collide;
    for (uint64_t h : {1, 9, 17, 2, 4, 5})
        EXPECT_TRUE(collide.addMember(ZTestKey::withHash(h).get()).ok());
    EXPECT_EQ(order(collide), "1 9 17 2 4 5 ");
    EXPECT_TRUE(collide.addMember(ZTestKey::withHash(6).get()).ok());
    EXPECT_EQ(collide.bucketCount(), 16u);
    EXPECT_EQ(order(collide), "17 1 2 4 5 6 9 ");

    // The two keys of the first table after growth: both in bucket 3.
    for (uint64_t h : {0, 1, 2, 4, 5})
        EXPECT_TRUE(table.addMember(ZTestKey::withHash(h).get()).ok());
    EXPECT_EQ(table.bucketCount(), 16u);
    EXPECT_EQ(order(table), "0 1 2 19 3 4 5 ");
}

TEST(ZHashTableTest, RemovalKeepsTheOrderOfTheOthers) {
    ZHashTable table;
    for (uint64_t h : {2, 10, 18, 26})
        EXPECT_TRUE(table.addMember(ZTestKey::withHash(h).get()).ok());
    EXPECT_TRUE(table.remove(ZTestKey::withHash(10).get()));
    EXPECT_FALSE(table.remove(ZTestKey::withHash(10).get()));
    EXPECT_FALSE(table.remove(nullptr));
    EXPECT_EQ(order(table), "2 18 26 ");
    EXPECT_TRUE(table.remove(ZTestKey::withHash(2).get()));
    EXPECT_TRUE(table.remove(ZTestKey::withHash(26).get()));
    EXPECT_EQ(order(table), "18 ");
    EXPECT_EQ(table.count(), 1u);
}

TEST(ZHashTableTest, StoredHashDecidesBeforeIsEqual) {
    // Same id, different hashes: never compared, so both are stored.
    ZHashTable table;
    EXPECT_TRUE(table.addMember(ZTestKey::make(1, 7, "a").get()).ok());
    EXPECT_TRUE(table.addMember(ZTestKey::make(9, 7, "b").get()).ok());
    EXPECT_EQ(table.count(), 2u);
    EXPECT_EQ(static_cast<ZTestKey*>(table.find(ZTestKey::make(9, 7, "probe").get())->key.get())->name(), "b");
    EXPECT_EQ(table.find(ZTestKey::make(17, 7, "probe").get()), nullptr);
}

TEST(ZHashTableTest, ReplacementKeepsTheKeyInADictionaryAndTheNewMemberInASet) {
    std::string log;
    ZRef<ZTestKey> first = ZTestKey::make(5, 1, "first", &log);
    ZRef<ZTestKey> second = ZTestKey::make(5, 1, "second", &log);
    ZRef<ZTestKey> v1 = ZTestKey::make(0, 100, "v1", &log);
    ZRef<ZTestKey> v2 = ZTestKey::make(0, 200, "v2", &log);

    ZHashTable dictionary;
    EXPECT_TRUE(dictionary.set(first.get(), v1.get()).ok());
    EXPECT_TRUE(dictionary.set(second.get(), v2.get()).ok());
    EXPECT_EQ(dictionary.count(), 1u);
    ZHashNode* node = dictionary.find(first.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->key.get(), first.get());
    EXPECT_EQ(node->value.get(), v2.get());
    EXPECT_EQ(v1->retainCount(), 1);  // released by the replacement

    ZHashTable set;
    EXPECT_TRUE(set.addMember(first.get()).ok());
    EXPECT_TRUE(set.addMember(second.get()).ok());
    EXPECT_EQ(set.count(), 1u);
    EXPECT_EQ(set.find(first.get())->key.get(), second.get());
    EXPECT_EQ(first->retainCount(), 2);  // ours and the dictionary's

    EXPECT_EQ(dictionary.set(nullptr, v1.get()), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(dictionary.set(first.get(), nullptr), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(set.addMember(nullptr), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(set.find(nullptr), nullptr);
    EXPECT_EQ(log, "");
}

TEST(ZHashTableTest, RemoveAllResetsToEightBucketsAndGrowsAgain) {
    std::string log;
    ZHashTable table;
    for (uint64_t h = 0; h < 100; ++h)
        EXPECT_TRUE(table.addMember(ZTestKey::make(h, static_cast<int>(h), "k", &log).get()).ok());
    EXPECT_EQ(table.bucketCount(), 256u);
    table.removeAll();
    EXPECT_EQ(log.size(), 100 * std::string("~k ").size());  // every node freed
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.bucketCount(), 8u);
    for (uint64_t i = 0; i < 8; ++i)
        EXPECT_EQ(table.bucketHead(i), nullptr);
    EXPECT_EQ(order(table), "");
    for (uint64_t h = 0; h < 6; ++h)
        EXPECT_TRUE(table.addMember(ZTestKey::withHash(h).get()).ok());
    EXPECT_EQ(table.bucketCount(), 8u);
    EXPECT_TRUE(table.addMember(ZTestKey::withHash(6).get()).ok());
    EXPECT_EQ(table.bucketCount(), 16u);
}

// A member whose last release adds another member to a table: a destructor
// that reaches the table while a node is being freed.
class AddsOnRelease : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<AddsOnRelease> make(uint64_t hash, ZHashTable* table, ZRef<ZTestKey> added) {
        return ZRef<AddsOnRelease>(new AddsOnRelease(hash, table, std::move(added)));
    }
    uint64_t hash() const override { return m_hash; }
    bool isEqual(const ZObject* other) const override { return other == this; }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<AddsOnRelease*>(this);
        return ZObject::conformsTo(name);
    }

protected:
    ~AddsOnRelease() override { EXPECT_TRUE(m_table->addMember(m_added.get()).ok()); }

private:
    AddsOnRelease(uint64_t hash, ZHashTable* table, ZRef<ZTestKey> added)
        : m_hash(hash), m_table(table), m_added(std::move(added)) {}

    uint64_t m_hash;
    ZHashTable* m_table;
    ZRef<ZTestKey> m_added;
};
const char AddsOnRelease::kClassName[] = "AddsOnRelease";

TEST(ZHashTableTest, NodesFreedByRemovalServeLaterInsertionsInEveryOrder) {
    // More entries than the table holds nodes of its own, taken out and put
    // back in changing orders: every key is freed exactly once, and the
    // order follows the buckets whichever node an entry got.
    std::string log;
    ZHashTable table;
    for (uint64_t h = 0; h < 10; ++h)
        EXPECT_TRUE(table.addMember(ZTestKey::make(h, static_cast<int>(h), std::to_string(h), &log).get()).ok());
    EXPECT_EQ(table.bucketCount(), 16u);
    for (uint64_t h : {1, 3, 5, 7, 9, 0})
        EXPECT_TRUE(table.remove(ZTestKey::withHash(h).get()));
    EXPECT_EQ(log, "~1 ~3 ~5 ~7 ~9 ~0 ");
    EXPECT_EQ(order(table), "2 4 6 8 ");
    for (uint64_t h : {25, 9, 17, 1, 33, 0, 41})
        EXPECT_TRUE(table.addMember(ZTestKey::withHash(h).get()).ok());
    EXPECT_EQ(table.count(), 11u);
    EXPECT_EQ(order(table), "0 17 1 33 2 4 6 8 25 9 41 ");
    for (uint64_t h : {17, 2, 41})
        EXPECT_TRUE(table.remove(ZTestKey::withHash(h).get()));
    EXPECT_EQ(order(table), "0 1 33 4 6 8 25 9 ");
    log.clear();
    table.removeAll();
    EXPECT_EQ(log, "~4 ~6 ~8 ");
    EXPECT_EQ(order(table), "");
}

TEST(ZHashTableTest, AReleaseThatInsertsWhileANodeIsFreedFindsAWholeTable) {
    // Every node of the table's own is taken when the member that inserts
    // on its release goes: by removal, then by removeAll.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "removeAll" : "remove");
        std::string log;
        ZHashTable table;
        ZRef<ZTestKey> late = ZTestKey::make(3, 99, "late", &log);
        for (uint64_t h = 0; h < ZHashTable::kInlineNodeCount - 1; ++h)
            EXPECT_TRUE(table.addMember(ZTestKey::withHash(h).get()).ok());
        ZRef<AddsOnRelease> adder = AddsOnRelease::make(7, &table, late);
        EXPECT_TRUE(table.addMember(adder.get()).ok());
        AddsOnRelease* raw = adder.get();
        adder = nullptr;  // the table holds the last reference
        if (all) {
            table.removeAll();
            EXPECT_EQ(table.count(), 1u);
            EXPECT_EQ(order(table), "late ");
        } else {
            EXPECT_TRUE(table.remove(raw));
            EXPECT_EQ(table.count(), ZHashTable::kInlineNodeCount);
            EXPECT_EQ(order(table), "0 1 2 3 late 4 ");
        }
        ASSERT_NE(table.find(late.get()), nullptr);
        EXPECT_EQ(table.find(late.get())->key.get(), late.get());
        late = nullptr;
        EXPECT_EQ(log, "");  // the table still holds it
        table.removeAll();
        EXPECT_EQ(log, "~late ");
    }
}

TEST(ZHashTableTest, CursorKeepsAnsweringNullAtTheEnd) {
    ZHashTable table;
    ZHashCursor empty(&table);
    EXPECT_EQ(empty.next(), nullptr);
    EXPECT_EQ(empty.next(), nullptr);
    EXPECT_TRUE(table.addMember(ZTestKey::withHash(7).get()).ok());
    ZHashCursor one(&table);
    EXPECT_NE(one.next(), nullptr);
    EXPECT_EQ(one.next(), nullptr);
    EXPECT_EQ(one.next(), nullptr);
}

}  // namespace

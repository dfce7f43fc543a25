// ZHashTable: the chained hash table behind dictionaries and sets, embedded by
// value in its owner.
//
// A new table has 8 empty buckets. Each entry is a node holding the key's hash
// (computed once, at insertion), the key and, in a dictionary, the value, one
// reference each. A new node goes to the end of its chain. After every
// insertion, replacements included, the bucket count doubles when
// bucketCount * 75 / 100 < count; the rebuild walks the old buckets from 0
// upward and each chain from its head, pushing every node onto the front of
// its new chain. Removal never shrinks the bucket count; removeAll resets it to
// 8. The iteration order (bucket 0 upward, chain order within a bucket)
// follows from these rules and decides the order in which dictionaries and
// sets are written out, so it must not change.
//
// The first 8 buckets and the first few nodes lie inside the table itself, so
// a small dictionary or set (a message's, typically) allocates nothing beyond
// its own object; larger ones take their buckets and further nodes from the
// heap. The table therefore never moves.
//
// Keys are compared by the stored hash, then by the stored key's isEqual with
// the key looked for. Null keys and values are never stored: the operations
// refuse them and lookups of a null key find nothing.
//
// No locks; the owner decides who may use the table.
#pragma once

#include <cstdint>

#include "ArborFoundation/Collections/ZPtrVector.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMutableArray;
class ZMutableString;

struct ZHashNode {
    ZHashNode* next = nullptr;
    uint64_t hash = 0;     // the key's hash at insertion
    ZRef<ZObject> key;     // the member, in a set
    ZRef<ZObject> value;   // null in a set
};

class ZHashTable {
public:
    static constexpr uint64_t kInitialBucketCount = 8;
    static constexpr uint64_t kLoadLimitPercent = 75;
    // Nodes kept inside the table: as many entries as 8 buckets hold before
    // they double.
    static constexpr unsigned kInlineNodeCount = 6;

    // 8 empty buckets.
    ZHashTable();
    // Frees every node, releasing its value and key.
    ~ZHashTable();
    ZHashTable(const ZHashTable&) = delete;
    ZHashTable& operator=(const ZHashTable&) = delete;

    uint64_t count() const { return m_count; }
    uint64_t bucketCount() const { return m_bucketCount; }
    uint64_t loadLimit() const { return m_loadLimit; }
    // Always true: the first 8 buckets are part of the table. (The factories
    // of dictionaries and sets still ask.)
    bool hasBuckets() const { return m_bucketCount != 0; }
    // The first node of a bucket's chain, or null. index must be below
    // bucketCount().
    ZHashNode* bucketHead(uint64_t index) const { return m_heads[index]; }

    // The node whose key equals key, or null.
    ZHashNode* find(const MObject* key) const;

    // Dictionary insertion: an equal key keeps its stored key object and takes
    // the new value; otherwise a new node goes to the end of its chain.
    // kZOK, kZErrInvalidArguments for a null key or value, kZErrFail when
    // memory is short (nothing changes then).
    ZResult set(MObject* key, MObject* value);
    // Set insertion: an equal member is replaced by the new object (its stored
    // hash stays); otherwise a new node goes to the end of its chain.
    ZResult addMember(MObject* member);
    // Unlinks the first node with an equal key and releases its value and key.
    // False when there was none.
    bool remove(const MObject* key);
    // Frees every node and resets the table to its own 8 empty buckets,
    // count 0.
    void removeAll();
    // Inserts every entry of other in other's iteration order: an entry with
    // a value as set() does, a member as addMember() does. Stops at the first
    // failure and answers it (the entries inserted before it stay). other
    // being this table changes nothing: it already holds its own entries.
    ZResult addEntries(const ZHashTable& other);

    // Calls visit(const ZHashNode&) for each node in iteration order until a
    // call answers false; answers whether every call answered true. The
    // table must not change meanwhile.
    template <typename Visit>
    bool everyNode(Visit&& visit) const;
    // The XOR, over the first limit entries in iteration order, of the key's
    // hash and (in a dictionary) the value's hash.
    uint64_t hashOfFirstEntries(uint64_t limit) const;
    // New arrays of the keys (the members, in a set) or of the values, in
    // iteration order; null when memory is short.
    ZRef<ZMutableArray> keysArray() const;
    ZRef<ZMutableArray> valuesArray() const;

private:
    // Where a node lies: its bucket and the node before it in the chain.
    struct Position {
        uint64_t bucket = 0;
        ZHashNode* previous = nullptr;  // null for the chain's head
        ZHashNode* node = nullptr;
    };
    // Finds the node with an equal key; false when there is none.
    bool locate(const MObject* key, uint64_t hash, Position& out) const;
    ZResult insertNode(MObject* key, MObject* value, bool replaceKey);
    // Doubles the bucket count when the load limit is passed; a table that
    // cannot grow for want of memory simply keeps its longer chains.
    void growIfNeeded();
    // A node with no references, from the table's own while one is free.
    ZHashNode* newNode();
    // Releases the node's value, then its key, and gives the node back. The
    // node is out of every chain; a release may reach this table again.
    void freeNode(ZHashNode* node);
    // Frees the nodes of the chains of count detached heads.
    void freeChains(ZHashNode* const* heads, uint64_t count);
    bool isInlineNode(const ZHashNode* node) const {
        return node >= m_inlineNodes && node < m_inlineNodes + kInlineNodeCount;
    }

    ZHashNode** m_heads = m_inlineHeads;  // chain heads: m_inlineHeads, or a heap block
    uint64_t m_bucketCount = kInitialBucketCount;  // a power of two
    uint64_t m_count = 0;
    uint64_t m_loadLimit = kLoadLimitPercent;
    unsigned m_inlineNodesInUse = 0;  // bit i: m_inlineNodes[i] is in a chain (or being freed)
    ZHashNode* m_inlineHeads[kInitialBucketCount] = {};
    ZHashNode m_inlineNodes[kInlineNodeCount];
};

// A cursor over the nodes of a table in iteration order. It does not hold the
// node it stands on: changing the table while a cursor walks it is not
// allowed.
class ZHashCursor {
public:
    explicit ZHashCursor(const ZHashTable* table) : m_table(table) {}
    // The next node, or null at the end (and on every call after it).
    ZHashNode* next();

private:
    const ZHashTable* m_table;
    ZHashNode* m_node = nullptr;
    int64_t m_bucket = -1;  // the bucket of m_node
};

template <typename Visit>
bool ZHashTable::everyNode(Visit&& visit) const {
    ZHashCursor cursor(this);
    while (const ZHashNode* node = cursor.next()) {
        if (!visit(*node))
            return false;
    }
    return true;
}

// The equality of dictionaries and sets: other conforms to C, has self's
// count, and matches(otherC, node) holds for every node of self's table in
// iteration order (it asks other through its own lookups).
template <typename C, typename Matches>
bool ZHashCollectionsEqual(const C& self, const ZObject* other, Matches&& matches) {
    const C* that = ZConformsTo<C>(const_cast<ZObject*>(other));
    if (!that)
        return false;
    if (that == &self)
        return true;
    if (that->count() != self.count())
        return false;
    return self.table().everyNode([&](const ZHashNode& node) { return matches(*that, node); });
}

// Appends the object's description to text, or "NULL" for a null object or
// one without a description: how dictionaries and sets write their entries.
void ZAppendEntryDescription(ZMutableString& text, const ZObject* object);

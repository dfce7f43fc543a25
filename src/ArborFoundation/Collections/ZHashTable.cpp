#include "ArborFoundation/Collections/ZHashTable.h"

#include <new>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

ZObject* objectOf(const MObject* p) { return const_cast<MObject*>(p)->object(); }

// The bucket of a hash: hash % buckets, taken by a mask when the count is a
// power of two (as the tables keep it), which spares a division.
uint64_t bucketOf(uint64_t hash, uint64_t buckets) {
    return (buckets & (buckets - 1)) == 0 ? hash & (buckets - 1) : hash % buckets;
}

// A new array of the nodes' keys (keys) or values, in iteration order.
ZRef<ZMutableArray> arrayOfNodes(const ZHashTable& table, bool keys) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    if (!array)
        return nullptr;
    bool added = table.everyNode([&](const ZHashNode& node) {
        return array->addObject(keys ? node.key.get() : node.value.get()).ok();
    });
    return added ? array : nullptr;
}

}  // namespace

// Without memory the table starts with no buckets (hasBuckets) and the first
// insertion tries again.
ZHashTable::ZHashTable() { (void)m_buckets.resize(kInitialBucketCount); }

ZHashTable::~ZHashTable() { freeChains(m_buckets); }

void ZHashTable::freeChains(ZPtrVector& buckets) {
    for (uint64_t i = 0; i < buckets.count(); ++i) {
        ZHashNode* node = static_cast<ZHashNode*>(buckets.at(i));
        buckets.setAt(i, nullptr);
        while (node) {
            ZHashNode* next = node->next;
            delete node;  // releases the value, then the key
            node = next;
        }
    }
}

bool ZHashTable::locate(const MObject* key, uint64_t hash, Position& out) const {
    uint64_t buckets = bucketCount();
    if (!key || buckets == 0)
        return false;
    out.bucket = bucketOf(hash, buckets);
    out.previous = nullptr;
    const ZObject* wanted = objectOf(key);
    for (ZHashNode* node = bucketHead(out.bucket); node; node = node->next) {
        // The stored key decides equality.
        if (node->hash == hash && node->key->isEqual(wanted)) {
            out.node = node;
            return true;
        }
        out.previous = node;
    }
    return false;
}

ZHashNode* ZHashTable::find(const MObject* key) const {
    Position at;
    if (!key || !locate(key, key->hash(), at))
        return nullptr;
    return at.node;
}

ZResult ZHashTable::set(MObject* key, MObject* value) {
    if (!key || !value)
        return kZErrInvalidArguments;
    return insertNode(key, value, /*replaceKey=*/false);
}

ZResult ZHashTable::addMember(MObject* member) {
    if (!member)
        return kZErrInvalidArguments;
    return insertNode(member, nullptr, /*replaceKey=*/true);
}

ZResult ZHashTable::insertNode(MObject* key, MObject* value, bool replaceKey) {
    if (bucketCount() == 0 && m_buckets.resize(kInitialBucketCount).failed())
        return kZErrFail;
    uint64_t h = key->hash();
    Position at;
    if (locate(key, h, at)) {
        ZHashNode* node = at.node;
        // Store the new object before the old one is released, so that a
        // destructor run by the release sees a consistent table.
        ZRef<ZObject> old;
        if (replaceKey) {
            old = std::exchange(node->key, ZRef<ZObject>(key->object()));
        } else {
            old = std::exchange(node->value, ZRef<ZObject>(value->object()));
        }
        old = nullptr;
    } else {
        ZHashNode* node = new ZHashNode;
        node->hash = h;
        node->key.reset(key->object());
        if (value)
            node->value.reset(value->object());
        // locate walked the whole chain: at.previous is its last node.
        if (at.previous)
            at.previous->next = node;
        else
            m_buckets.setAt(bucketOf(h, bucketCount()), node);
        ++m_count;
    }
    growIfNeeded();
    return kZOK;
}

void ZHashTable::growIfNeeded() {
    uint64_t oldCount = bucketCount();
    if (oldCount * m_loadLimit / 100 >= m_count || oldCount > UINT64_MAX / 2 / m_loadLimit)
        return;
    uint64_t newCount = oldCount * 2;
    ZPtrVector fresh(ZPtrVector::kZPtrVectorPowerOfTwo);
    if (fresh.resize(newCount).failed())
        return;
    void** heads = fresh.items();
    for (uint64_t i = 0; i < oldCount; ++i) {
        ZHashNode* node = bucketHead(i);
        while (node) {
            ZHashNode* next = node->next;
            uint64_t b = bucketOf(node->hash, newCount);
            node->next = static_cast<ZHashNode*>(heads[b]);
            heads[b] = node;
            node = next;
        }
    }
    m_buckets.swap(fresh);
}

bool ZHashTable::remove(const MObject* key) {
    if (!key)
        return false;
    Position at;
    if (!locate(key, key->hash(), at))
        return false;
    if (at.previous)
        at.previous->next = at.node->next;
    else
        m_buckets.setAt(at.bucket, at.node->next);
    --m_count;
    delete at.node;
    return true;
}

void ZHashTable::removeAll() {
    // Detach the nodes first: their releases may run any destructor, which
    // must find an empty table rather than one half freed.
    ZPtrVector old(ZPtrVector::kZPtrVectorPowerOfTwo);
    uint64_t buckets = bucketCount();
    if (old.resize(buckets).ok()) {
        for (uint64_t i = 0; i < buckets; ++i)
            old.setAt(i, m_buckets.at(i));
    } else {
        freeChains(m_buckets);  // no memory to detach: free in place
    }
    m_count = 0;
    (void)m_buckets.resize(0);                    // shrinking cannot fail
    (void)m_buckets.resize(kInitialBucketCount);  // without memory the next insertion tries again
    m_loadLimit = kLoadLimitPercent;
    freeChains(old);
}

ZResult ZHashTable::addEntries(const ZHashTable& other) {
    if (&other == this)
        return kZOK;
    ZHashCursor cursor(&other);
    while (ZHashNode* node = cursor.next()) {
        ZResult r = node->value ? set(node->key.get(), node->value.get()) : addMember(node->key.get());
        if (r.failed())
            return r;
    }
    return kZOK;
}

uint64_t ZHashTable::hashOfFirstEntries(uint64_t limit) const {
    uint64_t x = 0;
    uint64_t entries = 0;
    everyNode([&](const ZHashNode& node) {
        if (entries++ == limit)
            return false;
        x ^= node.key->hash();
        if (node.value)
            x ^= node.value->hash();
        return true;
    });
    return x;
}

ZRef<ZMutableArray> ZHashTable::keysArray() const { return arrayOfNodes(*this, /*keys=*/true); }

ZRef<ZMutableArray> ZHashTable::valuesArray() const { return arrayOfNodes(*this, /*keys=*/false); }

void ZAppendEntryDescription(ZMutableString& text, const ZObject* object) {
    ZRef<ZString> description = object ? object->description() : nullptr;
    if (description)
        text.appendString(description.get());
    else
        text.appendCString("NULL", kZStringEncodingUTF8);
}

ZHashNode* ZHashCursor::next() {
    if (m_node)
        m_node = m_node->next;
    uint64_t buckets = m_table->bucketCount();
    while (!m_node) {
        if (m_bucket + 1 >= static_cast<int64_t>(buckets)) {
            m_bucket = static_cast<int64_t>(buckets);
            return nullptr;
        }
        ++m_bucket;
        m_node = m_table->bucketHead(static_cast<uint64_t>(m_bucket));
    }
    return m_node;
}

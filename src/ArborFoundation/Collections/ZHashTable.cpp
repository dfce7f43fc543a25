#include "ArborFoundation/Collections/ZHashTable.h"

#include <algorithm>
#include <new>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

ZObject* objectOf(const MObject* p) { return const_cast<MObject*>(p)->object(); }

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

ZHashTable::ZHashTable() = default;

ZHashTable::~ZHashTable() {
    freeChains(m_heads, m_bucketCount);
    if (m_heads != m_inlineHeads)
        delete[] m_heads;
}

ZHashNode* ZHashTable::newNode() {
    constexpr unsigned kAllInUse = (1u << kInlineNodeCount) - 1;
    if (m_inlineNodesInUse != kAllInUse) {
        const unsigned index = static_cast<unsigned>(__builtin_ctz(~m_inlineNodesInUse));
        m_inlineNodesInUse |= 1u << index;
        return &m_inlineNodes[index];
    }
    return new ZHashNode;
}

void ZHashTable::freeNode(ZHashNode* node) {
    if (!isInlineNode(node)) {
        delete node;  // releases the value, then the key
        return;
    }
    // The references leave the node before it is given back, and are
    // released in the order delete releases them: a release that inserts
    // into this table may take the node at once.
    ZRef<ZObject> key = std::move(node->key);
    ZRef<ZObject> value = std::move(node->value);
    node->next = nullptr;
    node->hash = 0;
    m_inlineNodesInUse &= ~(1u << static_cast<unsigned>(node - m_inlineNodes));
}

void ZHashTable::freeChains(ZHashNode* const* heads, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        ZHashNode* node = heads[i];
        while (node) {
            ZHashNode* next = node->next;
            freeNode(node);
            node = next;
        }
    }
}

bool ZHashTable::locate(const MObject* key, uint64_t hash, Position& out) const {
    if (!key)
        return false;
    out.bucket = hash & (m_bucketCount - 1);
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
        ZHashNode* node = newNode();
        node->hash = h;
        node->key.reset(key->object());
        if (value)
            node->value.reset(value->object());
        // locate walked the whole chain: at.previous is its last node.
        if (at.previous)
            at.previous->next = node;
        else
            m_heads[at.bucket] = node;
        ++m_count;
    }
    growIfNeeded();
    return kZOK;
}

void ZHashTable::growIfNeeded() {
    const uint64_t oldCount = m_bucketCount;
    // oldCount * limit / 100 >= count, without the division (neither
    // product comes near overflow: a table that large could not be held).
    if (oldCount > UINT64_MAX / 2 / m_loadLimit || oldCount * m_loadLimit >= m_count * 100)
        return;
    const uint64_t newCount = oldCount * 2;
    if (newCount > SIZE_MAX / sizeof(ZHashNode*))
        return;
    ZHashNode** heads = new (std::nothrow) ZHashNode*[static_cast<size_t>(newCount)]();
    if (!heads)
        return;
    for (uint64_t i = 0; i < oldCount; ++i) {
        ZHashNode* node = m_heads[i];
        while (node) {
            ZHashNode* next = node->next;
            const uint64_t b = node->hash & (newCount - 1);
            node->next = heads[b];
            heads[b] = node;
            node = next;
        }
    }
    if (m_heads != m_inlineHeads)
        delete[] m_heads;
    m_heads = heads;
    m_bucketCount = newCount;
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
        m_heads[at.bucket] = at.node->next;
    --m_count;
    freeNode(at.node);
    return true;
}

void ZHashTable::removeAll() {
    // Detach the nodes first: their releases may run any destructor, which
    // must find an empty table rather than one half freed.
    ZHashNode* inlineHeads[kInitialBucketCount] = {};
    ZHashNode** heads = m_heads;
    const uint64_t buckets = m_bucketCount;
    if (heads == m_inlineHeads) {
        std::copy(m_inlineHeads, m_inlineHeads + kInitialBucketCount, inlineHeads);
        heads = inlineHeads;
    }
    std::fill(m_inlineHeads, m_inlineHeads + kInitialBucketCount, nullptr);
    m_heads = m_inlineHeads;
    m_bucketCount = kInitialBucketCount;
    m_count = 0;
    m_loadLimit = kLoadLimitPercent;
    freeChains(heads, buckets);
    if (heads != inlineHeads)
        delete[] heads;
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

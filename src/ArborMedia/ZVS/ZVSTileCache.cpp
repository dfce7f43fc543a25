#include "ArborMedia/ZVS/ZVSTileCache.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// How many insertions ahead insert fetches the bucket of the slot it will
// reuse.
constexpr uint32_t kUnlinkPrefetchDistance = 8;

}  // namespace

ZVSTileCache::ZVSTileCache() {
    // Left uninitialised on purpose: a slot is read only once written.
    m_slots.reset(new (std::nothrow) Slot[kSlotCount]);
    m_links.reset(new (std::nothrow) Link[kSlotCount]);
    m_info.reset(new (std::nothrow) SlotInfo[kSlotCount]);
    try {
        m_buckets.assign(65536, Bucket{kNone, kNone});
    } catch (const std::bad_alloc&) {
        // hasMemory answers false; the encoder fails its initialisation.
        m_buckets = {};
    }
}

int32_t ZVSTileCache::lookup(uint32_t hash, const int16_t* coefficients) {
    // The key is the start of the byte comparison, taken from the compact
    // links before the slot's 384 bytes are read.
    const uint64_t key = keyOf(coefficients);
    for (uint16_t s = m_buckets[bucketOf(hash)].first; s != kNone; s = m_links[s].next) {
        if (m_links[s].key == key &&
            std::memcmp(m_slots[s].coefficients, coefficients, sizeof m_slots[s].coefficients) == 0) {
            ++m_hits;
            return s;
        }
    }
    ++m_misses;
    return kNoSlot;
}

void ZVSTileCache::unlink(uint16_t s) {
    // Slots are overwritten in the order they were linked, so s is nearly
    // always its bucket's first; the walk serves any other place.
    Bucket& bucket = m_buckets[m_info[s].bucket];
    uint16_t previous = kNone;
    for (uint16_t at = bucket.first; at != s; at = m_links[at].next)
        previous = at;
    (previous == kNone ? bucket.first : m_links[previous].next) = m_links[s].next;
    if (bucket.last == s)
        bucket.last = previous;
    m_info[s].isInBucket = false;
}

void ZVSTileCache::storeCoefficients(Slot& slot, const int16_t* coefficients) {
#if defined(__SSE2__)
    // Streaming stores: the slot goes to memory without first being read
    // into the caches, where it would only push out what the lookups read.
    auto* out = reinterpret_cast<__m128i*>(slot.coefficients);
    const auto* in = reinterpret_cast<const __m128i*>(coefficients);
    for (size_t i = 0; i < sizeof slot.coefficients / 16; ++i)
        _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
#else
    std::memcpy(slot.coefficients, coefficients, sizeof slot.coefficients);
#endif
}

void ZVSTileCache::completeWrites() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void ZVSTileCache::insert(uint32_t hash, const int16_t* coefficients, uint8_t held) {
    const uint16_t s = m_nextSlot;
    // The bucket a slot a few insertions on leaves is fetched now: slots
    // are reused in order, and their buckets lie anywhere.
    if (const uint32_t ahead = s + kUnlinkPrefetchDistance; ahead < m_writtenCount && m_info[ahead].isInBucket)
        __builtin_prefetch(&m_buckets[m_info[ahead].bucket]);
    SlotInfo& info = m_info[s];
    Link& link = m_links[s];
    // Slots are written in order, so s is at most one past the last written.
    if (s == m_writtenCount) {
        ++m_writtenCount;
        info.isInBucket = false;
    } else if (info.isInBucket) {
        unlink(s);
    }
    link.key = keyOf(coefficients);
    storeCoefficients(m_slots[s], coefficients);
    info.generation = m_generation;
    info.held = held;
    // A switched-off cache answers no lookups, so the slot is stored but left
    // out of the buckets; the reset that switches it on empties them anyway.
    if (m_isEnabled) {
        const auto b = static_cast<uint16_t>(bucketOf(hash));
        Bucket& bucket = m_buckets[b];
        link.next = kNone;
        (bucket.last == kNone ? bucket.first : m_links[bucket.last].next) = s;
        bucket.last = s;
        info.bucket = b;
        info.isInBucket = true;
    }
    if (++m_nextSlot == kSlotCount) {
        m_nextSlot = 0;
        ++m_generation;
    }
}

void ZVSTileCache::reset() {
    m_isResetPending = true;
    m_nextSlot = 0;
    ++m_generation;
    std::fill(m_buckets.begin(), m_buckets.end(), Bucket{kNone, kNone});
    for (uint32_t s = 0; s < m_writtenCount; ++s)
        m_info[s].isInBucket = false;
}

void ZVSTileCache::updateSwitch(double time) {
    if (m_isEnabled && m_hits > 0 && m_misses > 0) {
        const float ratio = static_cast<float>(m_misses) / static_cast<float>(m_hits);
        if (ratio > 0.5f) {
            if (m_switchTime == 0.0) {
                m_switchTime = time;
            } else if (time - m_switchTime > 1.0) {
                m_switchTime = time;
                m_isEnabled = false;
            }
        } else {
            m_switchTime = 0.0;
        }
    } else if (!m_isEnabled && time - m_switchTime > 5.0) {
        m_isEnabled = true;
        reset();
        m_switchTime = 0.0;
    }
}

bool ZVSTileCache::takeResetPending() {
    const bool was = m_isResetPending;
    m_isResetPending = false;
    return was;
}

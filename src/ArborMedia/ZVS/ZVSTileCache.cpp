#include "ArborMedia/ZVS/ZVSTileCache.h"

#include <algorithm>
#include <cstring>
#include <new>

ZVSTileCache::ZVSTileCache() {
    // Left uninitialised on purpose: a slot is read only once written.
    m_slots.reset(new (std::nothrow) Slot[kSlotCount]);
    m_links.reset(new (std::nothrow) Link[kSlotCount]);
    try {
        m_bucketFirst.assign(65536, kNoSlot);
        m_bucketLast.assign(65536, kNoSlot);
    } catch (const std::bad_alloc&) {
        // hasMemory answers false; the encoder fails its initialisation.
        m_bucketFirst = {};
        m_bucketLast = {};
    }
}

int32_t ZVSTileCache::lookup(uint32_t hash, const int16_t* coefficients) {
    // The key is the start of the byte comparison, taken from the compact
    // links before the slot's 384 bytes are read.
    const uint64_t key = keyOf(coefficients);
    for (int32_t s = m_bucketFirst[bucketOf(hash)]; s != kNoSlot; s = m_links[s].next) {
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
    Link& link = m_links[s];
    const uint32_t bucket = bucketOf(link.hash);
    (link.previous == kNoSlot ? m_bucketFirst[bucket] : m_links[link.previous].next) = link.next;
    (link.next == kNoSlot ? m_bucketLast[bucket] : m_links[link.next].previous) = link.previous;
    link.isInBucket = false;
}

void ZVSTileCache::insert(uint32_t hash, const int16_t* coefficients, uint8_t held) {
    const uint16_t s = m_nextSlot;
    Slot& slot = m_slots[s];
    Link& link = m_links[s];
    // Slots are written in order, so s is at most one past the last written.
    if (s == m_writtenCount) {
        ++m_writtenCount;
        link.isInBucket = false;
    } else if (link.isInBucket) {
        unlink(s);
    }
    link.hash = hash;
    link.key = keyOf(coefficients);
    std::memcpy(slot.coefficients, coefficients, sizeof slot.coefficients);
    slot.generation = m_generation;
    slot.held = held;
    // A switched-off cache answers no lookups, so the slot is stored but left
    // out of the buckets; the reset that switches it on empties them anyway.
    if (m_isEnabled) {
        const uint32_t bucket = bucketOf(hash);
        link.previous = m_bucketLast[bucket];
        link.next = kNoSlot;
        (link.previous == kNoSlot ? m_bucketFirst[bucket] : m_links[link.previous].next) = s;
        m_bucketLast[bucket] = s;
        link.isInBucket = true;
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
    std::fill(m_bucketFirst.begin(), m_bucketFirst.end(), kNoSlot);
    std::fill(m_bucketLast.begin(), m_bucketLast.end(), kNoSlot);
    for (uint32_t s = 0; s < m_writtenCount; ++s)
        m_links[s].isInBucket = false;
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

#include "ArborMedia/ZVS/ZVSTileCache.h"

#include <algorithm>
#include <cstring>

ZVSTileCache::ZVSTileCache() : m_slots(kSlotCount), m_buckets(65536) {}

int32_t ZVSTileCache::lookup(uint32_t hash, const int16_t* coefficients) {
    for (uint16_t slot : m_buckets[bucketOf(hash)]) {
        if (std::memcmp(m_slots[slot].coefficients, coefficients, sizeof m_slots[slot].coefficients) == 0) {
            ++m_hits;
            return slot;
        }
    }
    ++m_misses;
    return kNoSlot;
}

void ZVSTileCache::insert(uint32_t hash, const int16_t* coefficients, uint8_t held) {
    const uint16_t s = m_nextSlot;
    Slot& slot = m_slots[s];
    if (slot.isInBucket) {
        std::vector<uint16_t>& old = m_buckets[bucketOf(slot.hash)];
        auto it = std::find(old.begin(), old.end(), s);
        if (it != old.end())
            old.erase(it);
    }
    // A switched-off cache answers no lookups, so the slot is stored but left
    // out of the buckets; the reset that switches it on empties them anyway.
    slot.isInBucket = m_isEnabled;
    if (m_isEnabled)
        m_buckets[bucketOf(hash)].push_back(s);
    slot.hash = hash;
    std::memcpy(slot.coefficients, coefficients, sizeof slot.coefficients);
    slot.generation = m_generation;
    slot.held = held;
    if (++m_nextSlot == kSlotCount) {
        m_nextSlot = 0;
        ++m_generation;
    }
}

void ZVSTileCache::reset() {
    m_isResetPending = true;
    m_nextSlot = 0;
    ++m_generation;
    for (auto& bucket : m_buckets)
        bucket.clear();
    for (auto& slot : m_slots)
        slot.isInBucket = false;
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

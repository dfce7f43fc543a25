// ZVSTileCache: the coefficients of DCT tiles already sent, so that a tile
// equal to one of them is sent as a slot reference. The receiver mirrors it
// from the stream: every first pass goes into the next slot in order, and a
// reset (announced in a frame header) starts again at slot 0.
//
// While switched off the cache answers no lookups but still stores every
// first pass, so its slot order stays the receiver's. Slots are found through
// 65,536 buckets of the folded hash, each a list threaded through its slots
// in insertion order. The lists and the slots' bookkeeping are kept small
// (16-bit links) so that the lookups' scattered reads stay in the processor's
// caches; the coefficients are written past those caches, as a frame's worth
// of them would only push the lists out. One thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class ZVSTileCache {
public:
    static constexpr uint32_t kSlotCount = 50000;
    static constexpr int32_t kNoSlot = -1;

    // Check hasMemory before any other use.
    ZVSTileCache();
    // False when the slots could not be allocated.
    bool hasMemory() const { return m_slots && m_links && m_info && !m_buckets.empty(); }

    // The bucket index of a hash.
    static uint32_t bucketOf(uint32_t hash) { return ((hash >> 16) ^ hash) & 0xFFFF; }

    // The first slot of the hash's bucket holding exactly these 192
    // coefficients (a hit), else kNoSlot (a miss); counts hits and misses.
    int32_t lookup(uint32_t hash, const int16_t* coefficients);
    // Stores the coefficients into nextSlot with their held count; advances
    // nextSlot, and the generation when it wraps.
    void insert(uint32_t hash, const int16_t* coefficients, uint8_t held);
    // Empties the buckets, starts again at slot 0 and raises the reset flag
    // that the next frame header carries. The generation moves on, so that
    // tiles linked to slots before the reset no longer follow them.
    void reset();
    // The on/off rule, once per frame with the sample's time in seconds.
    void updateSwitch(double time);

    // Slot accessors take slots that were written.
    const int16_t* slotCoefficients(uint32_t slot) const { return m_slots[slot].coefficients; }
    uint32_t slotGeneration(uint32_t slot) const { return m_info[slot].generation; }
    uint8_t heldCount(uint32_t slot) const { return m_info[slot].held; }
    void setHeldCount(uint32_t slot, uint8_t held) { m_info[slot].held = held; }
    // Asks for the hash's bucket to be fetched into the processor's caches,
    // for a lookup a few tiles later. Changes nothing.
    void prefetchBucket(uint32_t hash) const { __builtin_prefetch(&m_buckets[bucketOf(hash)]); }
    // The same for the first slot of the hash's bucket, for a lookup a
    // little later than prefetchBucket's. Reads the bucket; changes nothing.
    void prefetchFirstLink(uint32_t hash) const {
        const uint16_t first = m_buckets[bucketOf(hash)].first;
        if (first != kNone)
            __builtin_prefetch(&m_links[first]);
    }
    // Orders the coefficients insert wrote before what this thread writes
    // next, for another thread that takes the cache over; once per frame.
    void completeWrites();

    bool isEnabled() const { return m_isEnabled; }
    uint16_t nextSlot() const { return m_nextSlot; }
    uint32_t generation() const { return m_generation; }
    uint64_t hits() const { return m_hits; }
    uint64_t misses() const { return m_misses; }
    void clearCounters() { m_hits = 0; m_misses = 0; }
    // The reset flag for the frame header, cleared by taking it.
    bool takeResetPending();

private:
    // No slot, in the 16-bit links.
    static constexpr uint16_t kNone = 0xFFFF;
    static_assert(kSlotCount < kNone, "slot numbers fit the links");

    // Six whole cache lines, written with streaming stores.
    struct alignas(64) Slot {
        int16_t coefficients[192];
    };
    // What a bucket walk reads of a slot.
    struct Link {
        uint64_t key;   // the first 8 bytes of the coefficients
        uint16_t next;  // the next slot of its bucket, kNone at the end
    };
    // The rest of a slot's state. Fields are set when the slot is first
    // written; none is read before.
    struct SlotInfo {
        uint32_t generation;
        uint16_t bucket;   // the bucket it is linked into
        uint8_t held;
        bool isInBucket;
    };
    struct Bucket {
        uint16_t first;  // kNone when empty
        uint16_t last;
    };

    static uint64_t keyOf(const int16_t* coefficients) {
        uint64_t key;
        std::memcpy(&key, coefficients, sizeof key);
        return key;
    }
    void unlink(uint16_t s);
    static void storeCoefficients(Slot& slot, const int16_t* coefficients);

    // All slots, allocated once and never cleared: the pages of slots not yet
    // written cost nothing, and an insertion never moves the others.
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<Link[]> m_links;
    std::unique_ptr<SlotInfo[]> m_info;
    uint32_t m_writtenCount = 0;  // slots below it were written
    std::vector<Bucket> m_buckets;
    uint16_t m_nextSlot = 0;
    uint32_t m_generation = 0;
    bool m_isEnabled = true;
    bool m_isResetPending = false;
    uint64_t m_hits = 0;
    uint64_t m_misses = 0;
    double m_switchTime = 0.0;  // 0: no timer running
};

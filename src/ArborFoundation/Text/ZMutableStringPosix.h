// The one concrete string class, serving ZString and ZMutableString: a buffer
// of UTF-16 units always followed by a zero unit, and the cached 8-bit form.
#pragma once

#include <atomic>

#include "ArborFoundation/Text/ZString.h"

class ZMutableStringPosix final : public ZMutableString {
    Z_DECLARE_CLASS();

public:
    // A new empty string with capacity 16, or null when memory is short.
    static ZRef<ZMutableStringPosix> create(bool isGrowable);
    // A new string holding count units (units may be null when count is 0):
    // capacity count + 1 when immutable, the growth rule when mutable.
    static ZRef<ZMutableStringPosix> create(const ZChar* units, uint64_t count, bool isGrowable);
    // A new string with room for count units and length 0, for callers that
    // fill mutableCharacters() and then call setLength.
    static ZRef<ZMutableStringPosix> createWithCapacityFor(uint64_t count, bool isGrowable);

    void* conformsTo(ZClassName name) override;

    uint64_t length() const override { return m_length; }
    const ZChar* characters() const override { return m_buffer; }
    // Callers must give an index inside the string; outside it the answer is 0.
    ZChar characterAtIndex(uint64_t index) const override { return index < m_length ? m_buffer[index] : 0; }
    const char* cStringUsingEncoding(ZStringEncoding encoding) const override;

    void appendCString(const char* cString, ZStringEncoding encoding) override;
    ZResult uppercase() override;
    ZResult lowercase() override;
    using ZMutableString::replaceCharactersInRange;
    void replaceCharactersInRange(ZRange range, const ZChar* units, uint64_t count) override;

    // Units the buffer can hold, terminator included.
    uint64_t capacity() const { return m_capacity; }
    bool isGrowable() const { return (m_flags.load(std::memory_order_relaxed) & kFlagGrowable) != 0; }

    // Makes room for n units of text (plus the terminator) by the capacity
    // rule; the text and length stay as they are. False when memory is short.
    bool ensureCapacity(uint64_t n);
    // Sets the length after the caller wrote units into the buffer, rewrites
    // the terminator and forgets the cached 8-bit form.
    void setLength(uint64_t n);
    // The writable buffer, for filling after ensureCapacity.
    ZChar* mutableCharacters() { return m_buffer; }
    // Clears the growable flag of a string this code just made, before it is
    // handed out as an immutable string.
    void makeImmutable() { m_flags.fetch_and(~kFlagGrowable, std::memory_order_relaxed); }

    // The capacity the rule gives for n units: n + 1 when not growable, else
    // the smallest power of two that is at least n + 1 and at least 8.
    static uint64_t capacityFor(uint64_t n, bool isGrowable);

protected:
    ~ZMutableStringPosix() override;

private:
    ZMutableStringPosix(uint64_t capacity, bool isGrowable);

    static constexpr uint32_t kFlagGrowable = 1;
    static constexpr uint32_t kFlagCStringValid = 2;

    // Marks the cached 8-bit form stale.
    void invalidateCString();

    ZChar* m_buffer = nullptr;   // m_capacity units; m_buffer[m_length] == 0
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;
    // kFlagGrowable, and kFlagCStringValid while m_cString matches the text.
    // The valid bit and m_cString are guarded by the process-wide 8-bit lock.
    mutable std::atomic<uint32_t> m_flags{0};
    mutable char* m_cString = nullptr;
};

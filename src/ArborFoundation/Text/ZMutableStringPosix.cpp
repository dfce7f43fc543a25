#include "ArborFoundation/Text/ZMutableStringPosix.h"

#include <cstring>
#include <mutex>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Text/ZLocaleCompare.h"
#include "ArborFoundation/Text/ZUnicode.h"

Z_DEFINE_CLASS_NAME(ZMutableStringPosix);

namespace {

constexpr uint64_t kEmptyCapacity = 16;

// Guards the cached 8-bit forms (pointer and valid bit) of every string, so
// that an immutable string can be asked for its 8-bit form from any thread.
std::mutex& cStringLock() {
    static std::mutex s_lock;
    return s_lock;
}

}  // namespace

uint64_t ZMutableStringPosix::capacityFor(uint64_t n, bool isGrowable) {
    if (!isGrowable)
        return n + 1;
    uint64_t capacity = 8;
    while (capacity < n + 1) {
        if (capacity > UINT64_MAX / 2)
            return UINT64_MAX;  // refused by the allocation that follows
        capacity *= 2;
    }
    return capacity;
}

ZMutableStringPosix::ZMutableStringPosix(uint64_t capacity, bool isGrowable)
    : m_flags(isGrowable ? kFlagGrowable : 0) {
    // Sizes that cannot be expressed in bytes leave the buffer null; create()
    // then reports the failure.
    if (capacity <= SIZE_MAX / sizeof(ZChar)) {
        m_buffer = static_cast<ZChar*>(ZMemAlloc(static_cast<size_t>(capacity) * sizeof(ZChar)));
        if (m_buffer) {
            m_capacity = capacity;
            m_buffer[0] = 0;
        }
    }
}

ZMutableStringPosix::~ZMutableStringPosix() {
    ZMemFree(m_buffer);
    ZMemFree(m_cString);
}

ZRef<ZMutableStringPosix> ZMutableStringPosix::create(bool isGrowable) {
    ZRef<ZMutableStringPosix> s(new ZMutableStringPosix(kEmptyCapacity, isGrowable));
    if (!s->m_buffer)
        return nullptr;
    return s;
}

ZRef<ZMutableStringPosix> ZMutableStringPosix::createWithCapacityFor(uint64_t count, bool isGrowable) {
    if (count >= UINT64_MAX / 2)
        return nullptr;
    ZRef<ZMutableStringPosix> s(new ZMutableStringPosix(capacityFor(count, isGrowable), isGrowable));
    if (!s->m_buffer)
        return nullptr;
    return s;
}

ZRef<ZMutableStringPosix> ZMutableStringPosix::create(const ZChar* units, uint64_t count, bool isGrowable) {
    if (count > 0 && !units)
        return nullptr;
    ZRef<ZMutableStringPosix> s = createWithCapacityFor(count, isGrowable);
    if (!s)
        return nullptr;
    if (count > 0)
        memcpy(s->m_buffer, units, static_cast<size_t>(count) * sizeof(ZChar));
    s->m_length = count;
    s->m_buffer[count] = 0;
    return s;
}

void* ZMutableStringPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMutableStringPosix, ZMutableString>(this, name);
}

bool ZMutableStringPosix::ensureCapacity(uint64_t n) {
    if (m_capacity - 1 >= n)
        return true;
    if (n >= UINT64_MAX / 2)
        return false;
    uint64_t capacity = capacityFor(n, isGrowable());
    if (capacity > SIZE_MAX / sizeof(ZChar))
        return false;
    auto* grown = static_cast<ZChar*>(ZMemRealloc(m_buffer, static_cast<size_t>(capacity) * sizeof(ZChar)));
    if (!grown)
        return false;
    m_buffer = grown;
    m_capacity = capacity;
    return true;
}

void ZMutableStringPosix::setLength(uint64_t n) {
    m_length = n;
    m_buffer[n] = 0;
    invalidateCString();
}

void ZMutableStringPosix::invalidateCString() {
    // Only a string whose 8-bit form was made pays for the lock.
    if (m_flags.load(std::memory_order_relaxed) & kFlagCStringValid) {
        std::lock_guard<std::mutex> guard(cStringLock());
        m_flags.fetch_and(~kFlagCStringValid, std::memory_order_relaxed);
    }
}

void ZMutableStringPosix::replaceCharactersInRange(ZRange range, const ZChar* units, uint64_t count) {
    // Callers must give a range inside the string; clipping keeps a wrong one
    // from writing outside the buffer.
    if (range.location > m_length)
        range.location = m_length;
    if (range.length > m_length - range.location)
        range.length = m_length - range.location;
    if (!units)
        count = 0;
    uint64_t tail = m_length - range.location - range.length;
    uint64_t newLength = m_length - range.length + count;
    // The replacement may point into this string's own buffer, which the
    // growth below can move: keep a copy in that case.
    ZChar* ownCopy = nullptr;
    if (count > 0 && units >= m_buffer && units < m_buffer + m_capacity) {
        ownCopy = static_cast<ZChar*>(ZMemAlloc(static_cast<size_t>(count) * sizeof(ZChar)));
        if (!ownCopy)
            return;
        memcpy(ownCopy, units, static_cast<size_t>(count) * sizeof(ZChar));
        units = ownCopy;
    }
    if (!ensureCapacity(newLength)) {
        ZMemFree(ownCopy);
        return;
    }
    ZChar* at = m_buffer + range.location;
    if (tail > 0 && count != range.length)
        memmove(at + count, at + range.length, static_cast<size_t>(tail) * sizeof(ZChar));
    if (count > 0)
        memcpy(at, units, static_cast<size_t>(count) * sizeof(ZChar));
    ZMemFree(ownCopy);
    setLength(newLength);
}

const char* ZMutableStringPosix::cStringUsingEncoding(ZStringEncoding encoding) const {
    if (encoding == kZStringEncodingUTF16LE)
        return reinterpret_cast<const char*>(m_buffer);
    std::lock_guard<std::mutex> guard(cStringLock());
    if (m_cString) {
        if (m_flags.load(std::memory_order_relaxed) & kFlagCStringValid)
            return m_cString;
        ZMemFree(m_cString);
        m_cString = nullptr;
    }
    // Three bytes per unit always suffice for UTF-8, plus the terminator.
    if (m_length >= (SIZE_MAX - 1) / 3)
        return nullptr;
    auto* block = static_cast<char*>(ZMemAlloc(static_cast<size_t>(m_length) * 3 + 1));
    if (!block)
        return nullptr;
    uint64_t written = 0;
    if (!ZUTF16ToUTF8(block, m_buffer, m_length, nullptr, &written, encoding == kZStringEncodingUTF8)) {
        ZMemFree(block);
        return nullptr;
    }
    block[written] = 0;
    m_cString = block;
    m_flags.fetch_or(kFlagCStringValid, std::memory_order_relaxed);
    return m_cString;
}

void ZMutableStringPosix::appendCString(const char* cString, ZStringEncoding encoding) {
    if (!cString)
        return;
    if (encoding == kZStringEncodingUTF16) {
        const auto* units = reinterpret_cast<const ZChar*>(cString);
        appendCharacters(units, ZCharactersLength(units, SIZE_MAX));
        return;
    }
    uint64_t count = strlen(cString);
    int64_t units = ZUTF8LengthInUTF16(cString, count);
    if (units <= 0)
        return;  // malformed (reported by the check) or empty
    uint64_t old = m_length;
    if (!ensureCapacity(old + static_cast<uint64_t>(units)))
        return;
    uint64_t decoded = 0;
    if (!ZUTF8ToUTF16(m_buffer + old, cString, count, &decoded)) {
        // Well-formed but refused (an encoded surrogate or a value above
        // 0x10FFFF): the old text stays.
        m_buffer[old] = 0;
        return;
    }
    setLength(old + decoded);
}

ZResult ZMutableStringPosix::uppercase() {
    uint64_t converted = ZLocaleUppercaseCharacters(m_buffer, m_length);
    invalidateCString();
    return converted < m_length ? kZErrFail : kZOK;
}

ZResult ZMutableStringPosix::lowercase() {
    uint64_t converted = ZLocaleLowercaseCharacters(m_buffer, m_length);
    invalidateCString();
    return converted < m_length ? kZErrFail : kZOK;
}

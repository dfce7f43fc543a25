#include "ArborFoundation/Data/ZData.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZData);
Z_DEFINE_CLASS_NAME(ZMutableData);

namespace {

uint64_t loadLittleEndian64(const uint8_t* p) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | p[i];
    return word;
}

// True when range lies within a buffer of length bytes (no overflow).
bool rangeWithin(ZRange range, size_t length) {
    return range.location <= length && range.length <= length - range.location;
}

// True when p points into [start, start + size).
bool pointsInto(const void* p, const uint8_t* start, size_t size) {
    if (!p || !start)
        return false;
    auto address = reinterpret_cast<uintptr_t>(p);
    auto begin = reinterpret_cast<uintptr_t>(start);
    return address >= begin && address - begin < size;
}

}  // namespace

// ZData

ZData::ZData() = default;

ZData::ZData(const void* bytes, size_t length, bool copyBytes, bool freeWhenDone) {
    if (!bytes || length == 0) {
        // A handed-over buffer that is not kept is freed here, not leaked.
        if (bytes && !copyBytes && freeWhenDone)
            ZMemFree(const_cast<void*>(bytes));
        return;
    }
    if (copyBytes) {
        m_bytes = static_cast<uint8_t*>(ZMemAlloc(length));
        if (!m_bytes)
            return;  // the factory sees the missing buffer and answers null
        std::memcpy(m_bytes, bytes, length);
    } else {
        m_bytes = static_cast<uint8_t*>(const_cast<void*>(bytes));
        m_doesNotOwn = !freeWhenDone;
    }
    m_length = length;
}

ZData::~ZData() {
    if (m_bytes && !m_doesNotOwn)
        ZMemFree(m_bytes);
}

ZRef<ZData> ZData::dataWithBytes(const void* bytes, size_t length) {
    ZRef<ZData> data(new ZData(bytes, length, /*copyBytes=*/true, /*freeWhenDone=*/true));
    if (bytes && length && !data->m_bytes)
        return nullptr;
    return data;
}

ZRef<ZData> ZData::dataWithBytesNoCopy(void* bytes, size_t length) {
    return dataWithBytesNoCopyFreeWhenDone(bytes, length, /*freeWhenDone=*/true);
}

ZRef<ZData> ZData::dataWithBytesNoCopyFreeWhenDone(void* bytes, size_t length, bool freeWhenDone) {
    return ZRef<ZData>(new ZData(bytes, length, /*copyBytes=*/false, freeWhenDone));
}

namespace {

// Bytes of another object, kept valid by retaining it.
class ZKeptBytesData final : public ZData {
public:
    ZKeptBytesData(const void* bytes, size_t length, ZObject* keeper)
        : ZData(bytes, length, /*copyBytes=*/false, /*freeWhenDone=*/false), m_keeper(keeper) {}

private:
    ~ZKeptBytesData() override = default;
    const ZRef<ZObject> m_keeper;
};

}  // namespace

ZRef<ZData> ZData::dataWithBytesKeptBy(const void* bytes, size_t length, ZObject* keeper) {
    if (!keeper || !bytes || length == 0)
        return dataWithBytes(bytes, length);
    return ZRef<ZData>(new ZKeptBytesData(bytes, length, keeper));
}

bool ZData::isEqual(const ZObject* other) const {
    const ZData* data = ZConformsTo<ZData>(const_cast<ZObject*>(other));
    if (!data)
        return false;
    if (!m_bytes && !data->m_bytes)
        return true;
    if (m_length != data->m_length)
        return false;
    return m_length == 0 || std::memcmp(m_bytes, data->m_bytes, m_length) == 0;
}

uint64_t ZData::hash() const {
    if (!m_bytes)
        return 0;
    // At most sixteen words, so hashing a large data stays cheap.
    uint64_t hash = m_length;
    size_t words = m_length / 8 < 16 ? m_length / 8 : 16;
    for (size_t i = 0; i < words; ++i)
        hash ^= loadLittleEndian64(m_bytes + 8 * i);
    return hash;
}

ZRef<ZString> ZData::description() const {
    std::string text = "<ZData: ";
    if (m_bytes) {
        if (m_length >= 64) {
            char count[80];
            std::snprintf(count, sizeof count, "huge amount (%zu) of uninteresting bytes", m_length);
            text += count;
        } else {
            static const char kDigits[] = "0123456789ABCDEF";
            for (size_t i = 0; i < m_length; ++i) {
                text += kDigits[m_bytes[i] >> 4];
                text += kDigits[m_bytes[i] & 0xF];
            }
        }
    }
    text += '>';
    return ZString::stringWithUTF8String(text.c_str());
}

ZRef<ZObject> ZData::copy() const { return ZData::dataWithBytes(m_bytes, m_length); }

ZRef<ZObject> ZData::mutableCopy() const { return ZMutableData::dataWithBytes(m_bytes, m_length); }

void* ZData::conformsTo(ZClassName name) { return ZConformsToChain<ZData, ZObject>(this, name); }

const void* ZData::bytes() const { return m_bytes; }

void ZData::getBytes(void* buffer, size_t n) const {
    if (!buffer || !m_bytes)
        return;
    std::memcpy(buffer, m_bytes, n < m_length ? n : m_length);
}

ZRef<ZData> ZData::subdataWithRange(ZRange range) const {
    if (!rangeWithin(range, m_length))
        return nullptr;
    if (range.length == 0)
        return ZData::dataWithBytes(nullptr, 0);
    return ZData::dataWithBytes(m_bytes + range.location, range.length);
}

size_t ZData::length() const { return m_length; }

ZRange ZData::rangeOfBytesInRange(const void* pattern, size_t patternLength, uint32_t options,
                                  ZRange range) const {
    if (!rangeWithin(range, m_length))
        return kZRangeNotFound;
    if (patternLength > range.length)
        return kZRangeNotFound;
    if (patternLength == 0)
        return ZMakeRange(range.location, 0);
    if (!pattern)
        return kZRangeNotFound;
    const uint8_t* start = m_bytes + range.location;
    if (options & kZDataSearchAnchored) {
        if (std::memcmp(start, pattern, patternLength) == 0)
            return ZMakeRange(range.location, patternLength);
        size_t tail = range.length - patternLength;
        if (std::memcmp(start + tail, pattern, patternLength) == 0)
            return ZMakeRange(range.location + tail, patternLength);
        return kZRangeNotFound;
    }
    // memmem answers the first (lowest) match, as the forward scan does.
    const void* found = memmem(start, range.length, pattern, patternLength);
    if (!found)
        return kZRangeNotFound;
    return ZMakeRange(static_cast<const uint8_t*>(found) - m_bytes, patternLength);
}

ZRange ZData::rangeOfBytes(const void* pattern, size_t patternLength, uint32_t options) const {
    return rangeOfBytesInRange(pattern, patternLength, options, ZMakeRange(0, m_length));
}

ZRange ZData::rangeOfData(const ZData* pattern, uint32_t options, ZRange range) const {
    if (!pattern)
        return kZRangeNotFound;
    return rangeOfBytesInRange(pattern->bytes(), pattern->length(), options, range);
}

ZRef<ZString> ZData::hexString() const {
    if (m_length == 0)
        return ZString::string();
    if (m_length > SIZE_MAX / (2 * sizeof(ZChar)))
        return nullptr;
    auto* units = static_cast<ZChar*>(ZMemAlloc(m_length * 2 * sizeof(ZChar)));
    if (!units)
        return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < m_length; ++i) {
        units[2 * i] = static_cast<ZChar>(kDigits[m_bytes[i] >> 4]);
        units[2 * i + 1] = static_cast<ZChar>(kDigits[m_bytes[i] & 0xF]);
    }
    ZRef<ZString> text = ZString::stringWithCharacters(units, m_length * 2);
    ZMemFree(units);
    return text;
}

// ZMutableData

ZMutableData::ZMutableData() = default;

ZMutableData::ZMutableData(const void* bytes, size_t length) {
    if (bytes && length && setLength(length).ok())
        std::memcpy(m_bytes, bytes, length);
}

ZMutableData::ZMutableData(size_t length, bool reserveOnly) {
    if (setLength(length).failed())
        return;
    if (reserveOnly) {
        // Reserved first, so that the buffer just made is kept.
        m_reserved = length;
        m_length = 0;
    } else if (length) {
        std::memset(m_bytes, 0, length);
    }
}

ZMutableData::~ZMutableData() = default;

ZRef<ZMutableData> ZMutableData::data() { return ZRef<ZMutableData>(new ZMutableData); }

ZRef<ZMutableData> ZMutableData::dataWithBytes(const void* bytes, size_t length) {
    ZRef<ZMutableData> data(new ZMutableData(bytes, length));
    if (data && bytes && length && data->m_length != length)
        return nullptr;
    return data;
}

ZRef<ZMutableData> ZMutableData::dataWithLength(size_t n) {
    ZRef<ZMutableData> data(new ZMutableData(n, /*reserveOnly=*/false));
    if (data && data->m_length != n)
        return nullptr;
    return data;
}

ZRef<ZMutableData> ZMutableData::dataWithCapacity(size_t n) {
    ZRef<ZMutableData> data(new ZMutableData(n, /*reserveOnly=*/true));
    if (data && data->m_capacity < n)
        return nullptr;
    return data;
}

size_t ZMutableData::capacityForLength(size_t length) {
    size_t capacity = 8;
    while (capacity < length) {
        if (capacity > SIZE_MAX / 2)
            return 0;
        capacity <<= 1;
    }
    return capacity;
}

void* ZMutableData::conformsTo(ZClassName name) { return ZConformsToChain<ZMutableData, ZData>(this, name); }

ZResult ZMutableData::setLength(size_t n) {
    size_t wanted = capacityForLength(n);
    if (wanted == 0)
        return kZErrOverflow;
    if (wanted < m_capacity / 2 && wanted > m_reserved) {
        // Shrink; a failed shrink keeps the larger buffer, which still fits.
        if (void* smaller = ZMemRealloc(m_bytes, wanted)) {
            m_bytes = static_cast<uint8_t*>(smaller);
            m_capacity = wanted;
        }
    } else if (m_capacity < n) {
        void* larger = ZMemRealloc(m_bytes, wanted);
        if (!larger)
            return kZErrFail;  // unchanged
        m_bytes = static_cast<uint8_t*>(larger);
        m_capacity = wanted;
    }
    m_length = n;
    return kZOK;
}

ZResult ZMutableData::appendBytes(const void* bytes, size_t n) {
    if (n == 0)
        return kZOK;
    if (n > SIZE_MAX - m_length)
        return kZErrOverflow;
    // Bytes taken from this data's own buffer move with it when it grows.
    bool fromSelf = pointsInto(bytes, m_bytes, m_capacity);
    size_t sourceOffset = fromSelf ? static_cast<const uint8_t*>(bytes) - m_bytes : 0;
    size_t oldLength = m_length;
    ZResult result = setLength(oldLength + n);
    if (result.failed())
        return result;
    if (fromSelf)
        std::memmove(m_bytes + oldLength, m_bytes + sourceOffset, n);
    else if (bytes)
        std::memcpy(m_bytes + oldLength, bytes, n);
    else
        std::memset(m_bytes + oldLength, 0, n);
    return kZOK;
}

ZResult ZMutableData::appendByte(uint8_t byte) { return appendBytes(&byte, 1); }

ZResult ZMutableData::appendData(const ZData* data) {
    if (!data)
        return kZOK;
    return appendBytes(data->bytes(), data->length());
}

ZResult ZMutableData::replaceBytesInRange(ZRange range, const void* bytes, size_t n) {
    if (!rangeWithin(range, m_length))
        return kZErrInvalidArguments;
    size_t oldLength = m_length;
    size_t kept = oldLength - range.length;
    if (n > SIZE_MAX - kept)
        return kZErrOverflow;
    // Replacement bytes taken from this data's own buffer are copied aside
    // first: the moves below would overwrite or relocate them.
    void* copied = nullptr;
    if (n && pointsInto(bytes, m_bytes, m_capacity)) {
        copied = ZMemAlloc(n);
        if (!copied)
            return kZErrFail;
        std::memcpy(copied, bytes, n);
        bytes = copied;
    }
    size_t location = range.location;
    size_t tailStart = location + range.length;
    size_t tailLength = oldLength - tailStart;
    ZResult result = kZOK;
    if (n <= range.length) {
        if (n && bytes)
            std::memcpy(m_bytes + location, bytes, n);
        if (n < range.length) {
            if (tailLength)
                std::memmove(m_bytes + location + n, m_bytes + tailStart, tailLength);
            result = setLength(kept + n);
        }
    } else {
        result = setLength(kept + n);
        if (result.ok()) {
            if (tailLength)
                std::memmove(m_bytes + location + n, m_bytes + tailStart, tailLength);
            if (bytes)
                std::memcpy(m_bytes + location, bytes, n);
            else  // without bytes the space opened after the range reads as zeros
                std::memset(m_bytes + tailStart, 0, n - range.length);
        }
    }
    ZMemFree(copied);
    return result;
}

ZResult ZMutableData::removeBytesInRange(ZRange range) { return replaceBytesInRange(range, nullptr, 0); }

ZResult ZMutableData::setData(const ZData* data) {
    if (!data) {
        ZMemFree(m_bytes);
        m_bytes = nullptr;
        m_capacity = 0;
        m_length = 0;
        return kZOK;
    }
    if (data == this)
        return kZOK;
    size_t length = data->length();
    // The source may be a no-copy data over this buffer; copy it aside.
    if (length && pointsInto(data->bytes(), m_bytes, m_capacity)) {
        ZRef<ZData> aside = ZData::dataWithBytes(data->bytes(), length);
        if (!aside)
            return kZErrFail;
        return setData(aside.get());
    }
    ZResult result = setLength(length);
    if (result.ok() && length)
        std::memcpy(m_bytes, data->bytes(), length);
    return result;
}

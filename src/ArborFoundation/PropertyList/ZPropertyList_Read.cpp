// The reader of "bplist00" lists. Every count, offset and reference is
// checked against the bytes before use, with arithmetic that cannot
// overflow; the first refusal ends the parse and the caller answers null.
#include "ArborFoundation/PropertyList/ZPropertyList.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZSet.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/PropertyList/ZPropertyListFormat.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace F = ZPropertyListFormat;

namespace {

// The shortest list: header, one one-byte object, one one-byte offset and
// the trailer is 42 bytes; anything up to 38 bytes is refused outright.
constexpr uint64_t kShortestAccepted = 39;

uint64_t loadBigEndian(const uint8_t* p, uint8_t width) {
    // One byte: the offsets and references of every small list.
    if (width == 1)
        return p[0];
    uint64_t value = 0;
    for (uint8_t i = 0; i < width; ++i)
        value = (value << 8) | p[i];
    return value;
}

// What is known of one object number once a reference has reached it.
struct Slot {
    // The object once built: scalars always, containers when built to be
    // shared (see parseObject). Null until then.
    ZRef<ZObject> object;
    // For a built container: its levels of nesting, 1 when it holds no
    // container. 0 for everything else.
    uint16_t levels = 0;
    // A container being parsed now: a reference to it is a cycle.
    bool isOpen = false;
};

// 8-bit strings read recently on one thread, by their bytes: the keys and
// names of messages come again in every message, and an immutable string may
// be shared, so the string read before stands for the same bytes read again.
// Two places per hash of the bytes; a string that finds neither its own
// replaces the one of them used less recently, so a lookup costs the same
// whatever the input. The hash is taken from the length and the first and
// last eight bytes (all of them, for shorter strings), read as two words:
// names that differ only in their middle share a set, which the comparison
// of the whole bytes tells apart.
class ShortStrings {
public:
    static constexpr size_t kLongest = 32;  // longer strings are not kept
    static constexpr size_t kSets = 64;     // a power of two, of two places each

    // The string read before from exactly these bytes, or null; place is
    // where a string read from them would be kept.
    ZString* find(const uint8_t* bytes, size_t length, size_t& place) {
        uint64_t first = 0;
        uint64_t last = 0;
        if (length >= 8) {
            memcpy(&first, bytes, 8);
            memcpy(&last, bytes + length - 8, 8);
        } else {
            memcpy(&first, bytes, length);
        }
        const uint64_t h = (first * 0x9E3779B97F4A7C15ull) ^ ((last + length) * 0xC2B2AE3D27D4EB4Full);
        const size_t set = static_cast<size_t>(h >> 58) & (kSets - 1);
        for (size_t way = 0; way < 2; ++way) {
            const Entry& entry = m_entries[2 * set + way];
            if (entry.string && entry.length == length && memcmp(entry.bytes, bytes, length) == 0) {
                m_recent[set] = static_cast<uint8_t>(way);
                return entry.string.get();
            }
        }
        place = 2 * set + (1 - m_recent[set]);
        return nullptr;
    }
    // Keeps the string read from the bytes (length at most kLongest) at place.
    void keep(size_t place, const uint8_t* bytes, size_t length, ZRef<ZString> string) {
        Entry& entry = m_entries[place];
        entry.string = std::move(string);
        entry.length = static_cast<uint8_t>(length);
        memcpy(entry.bytes, bytes, length);
        m_recent[place / 2] = static_cast<uint8_t>(place % 2);
    }

private:
    struct Entry {
        ZRef<ZString> string;  // null: nothing kept here
        uint8_t length = 0;
        uint8_t bytes[kLongest];
    };
    std::array<Entry, 2 * kSets> m_entries;
    std::array<uint8_t, kSets> m_recent{};  // by set: the place used last
};

// What one parse uses besides the bytes. The thread's own is reused for its
// room by the next parse on that thread, as most lists are small.
struct Scratch {
    std::vector<uint32_t> slotIndex;
    std::vector<Slot> slots;
    std::vector<ZRef<ZObject>> children;
    ShortStrings shortStrings;
    bool isInUse = false;
};

class Reader {
public:
    Reader(const uint8_t* bytes, uint64_t length, ZObject* keeper, Scratch& scratch)
        : m_bytes(bytes), m_length(length), m_keeper(keeper), m_slotIndex(scratch.slotIndex), m_slots(scratch.slots),
          m_children(scratch.children), m_shortStrings(scratch.shortStrings) {}
    ~Reader() {
        // Room grown by a large list is given back; the objects always are.
        constexpr size_t kKept = 4096;
        if (m_slotIndex.capacity() > kKept)
            std::vector<uint32_t>().swap(m_slotIndex);
        if (m_children.capacity() > kKept)
            std::vector<ZRef<ZObject>>().swap(m_children);
        if (m_slots.capacity() > kKept)
            std::vector<Slot>().swap(m_slots);
        m_slots.clear();
        m_slotIndex.clear();
        m_children.clear();
    }

    // Checks the header and the trailer; false (nothing printed) when they
    // do not describe a list that fits in the bytes.
    bool readTrailer();
    // Parses the top object.
    ZResult readTop(ZRef<ZObject>& out);

private:
    // True when size bytes from offset lie inside the buffer.
    bool contains(uint64_t offset, uint64_t size) const { return offset <= m_length && size <= m_length - offset; }
    // Print the refusal and answer kZErrFail.
    ZResult outOfBounds() const;
    ZResult unknownEncoding() const;
    ZResult nestingTooDeep() const;
    // The slot of an object number below m_objectCount, made on first use.
    size_t slotOf(uint64_t number);
    // The object with that number, below m_objectCount, as the child of a
    // container at depth - 1. A container is built once and shared by every
    // reference, unless isHashed: then it lies under a set member or a
    // dictionary key, whose hashing and comparing walk every path of the
    // graph, so it and everything below it is built anew for each reference
    // and every object counts against the budget. levels answers the
    // container levels of the object (0 for anything else).
    ZResult parseObject(uint64_t number, uint32_t depth, bool isHashed, ZRef<ZObject>& out, uint16_t& levels);
    ZResult parseContainer(size_t slot, uint8_t marker, uint64_t cursor, uint32_t depth, bool isHashed,
                           ZRef<ZObject>& out, uint16_t& levels);
    // The count of a sized object: the marker's low bits, or the integer
    // object at cursor; cursor moves past what was read.
    ZResult readCount(uint8_t marker, uint64_t& cursor, uint64_t& count);

    const uint8_t* m_bytes;
    uint64_t m_length;
    ZObject* m_keeper;  // keeps m_bytes for large data objects, or null
    uint8_t m_offsetWidth = 0;     // 1-8
    uint8_t m_referenceWidth = 0;  // 1-8
    uint64_t m_objectCount = 0;    // at least 1, below 2^31, with its offsets inside the buffer
    uint64_t m_topObject = 0;      // below m_objectCount
    uint64_t m_tableOffset = 0;    // above 8, below length - 32
    uint64_t m_budget = 0;         // references the parse may still follow
    // By object number: 1 + the index of its slot in m_slots, 0 while no
    // reference has reached it. Slots are made only for the objects reached,
    // so a large table that is mostly unreferenced costs four bytes an entry.
    std::vector<uint32_t>& m_slotIndex;
    std::vector<Slot>& m_slots;
    // The children of the containers being parsed, innermost last.
    std::vector<ZRef<ZObject>>& m_children;
    ShortStrings& m_shortStrings;
};

ZResult Reader::outOfBounds() const {
    ZDebugPrint("ZPropertyList: out of bounds");
    return kZErrFail;
}

ZResult Reader::unknownEncoding() const {
    ZDebugPrint("unknown encoding in bin plist");
    return kZErrFail;
}

ZResult Reader::nestingTooDeep() const {
    ZDebugPrint("ZPropertyList: nesting too deep");
    return kZErrFail;
}

size_t Reader::slotOf(uint64_t number) {
    uint32_t& index = m_slotIndex[static_cast<size_t>(number)];
    if (index == 0) {
        m_slots.emplace_back();
        // At most one slot per object number, and numbers are below 2^31.
        index = static_cast<uint32_t>(m_slots.size());
    }
    return index - 1;
}

bool Reader::readTrailer() {
    // Room for the header, an object, an offset and the trailer.
    if (m_length < kShortestAccepted)
        return false;
    // "bplist0": the format's version digit is not examined.
    if (memcmp(m_bytes, F::kHeader, F::kHeaderSize - 1) != 0)
        return false;
    const uint8_t* trailer = m_bytes + m_length - F::kTrailerSize;
    m_offsetWidth = trailer[F::kTrailerOffsetWidth];
    m_referenceWidth = trailer[F::kTrailerReferenceWidth];
    m_objectCount = loadBigEndian(trailer + F::kTrailerObjectCount, 8);
    m_topObject = loadBigEndian(trailer + F::kTrailerTopObject, 8);
    m_tableOffset = loadBigEndian(trailer + F::kTrailerTableOffset, 8);

    // At least one object.
    if (m_objectCount == 0)
        return false;
    // Objects are numbered by 32-bit values below 2^31.
    if (m_objectCount > F::kLargestOffset)
        return false;
    // Offsets are 32-bit values below 2^31.
    if (m_tableOffset > F::kLargestOffset)
        return false;
    // The table lies after the header...
    if (m_tableOffset <= F::kHeaderSize)
        return false;
    // ...and starts before the trailer (the length is above 38).
    if (m_tableOffset >= m_length - F::kTrailerSize)
        return false;
    // The top object is one of the objects.
    if (m_topObject >= m_objectCount)
        return false;
    // Offsets take 1 to 8 bytes: wider ones do not fit 64 bits.
    if (m_offsetWidth == 0 || m_offsetWidth > 8)
        return false;
    // So do references.
    if (m_referenceWidth == 0 || m_referenceWidth > 8)
        return false;
    // Every offset of the table lies before the trailer (no overflow: the
    // count is below 2^31 and the width at most 8).
    if (m_objectCount * m_offsetWidth > m_length - F::kTrailerSize - m_tableOffset)
        return false;

    // Each byte of a list holds at most one reference, so a list whose
    // containers are shared never reaches the budget; it bounds what is built
    // anew under set members and dictionary keys, with a margin for lists
    // that repeat such containers, no more.
    const uint64_t largestLength = (UINT64_MAX - kZPropertyListMinimumObjectBudget) / kZPropertyListObjectsPerByte;
    m_budget = m_length > largestLength
                   ? UINT64_MAX
                   : m_length * kZPropertyListObjectsPerByte + kZPropertyListMinimumObjectBudget;
    return true;
}

ZResult Reader::readTop(ZRef<ZObject>& out) {
    // Sized by the table, which lies inside the buffer.
    m_slotIndex.assign(static_cast<size_t>(m_objectCount), 0);
    uint16_t levels = 0;
    return parseObject(m_topObject, 0, /*isHashed=*/false, out, levels);
}

ZResult Reader::readCount(uint8_t marker, uint64_t& cursor, uint64_t& count) {
    if ((marker & 0x0F) != F::kCountFollows) {
        count = marker & 0x0F;
        return kZOK;
    }
    // The integer's marker byte.
    if (!contains(cursor, 1))
        return outOfBounds();
    const uint8_t intMarker = m_bytes[cursor];
    // A count is an integer of 1, 2, 4 or 8 bytes: 16-byte and longer
    // integers are never written as counts.
    if ((intMarker & 0xF0) != F::kMarkerInteger || (intMarker & 0x0F) > 3) {
        ZDebugPrint("ZPropertyList: bad int");
        return kZErrFail;
    }
    const uint8_t width = static_cast<uint8_t>(1u << (intMarker & 0x0F));
    // The integer's bytes.
    if (!contains(cursor + 1, width))
        return outOfBounds();
    count = loadBigEndian(m_bytes + cursor + 1, width);
    cursor += 1u + width;
    return kZOK;
}

ZResult Reader::parseObject(uint64_t number, uint32_t depth, bool isHashed, ZRef<ZObject>& out,
                            uint16_t& levels) {
    // Every reference followed, to a shared object or not, counts against
    // the budget.
    if (m_budget == 0) {
        ZDebugPrint("ZPropertyList: too many objects");
        return kZErrFail;
    }
    --m_budget;
    levels = 0;
    const size_t slot = slotOf(number);
    // Scalars are immutable and cheap to hash: always shared. A built
    // container is shared outside set members and dictionary keys; it is
    // complete, so it cannot lead back to a container being parsed.
    if (m_slots[slot].object && (m_slots[slot].levels == 0 || !isHashed)) {
        // Its deepest container (at depth + levels - 1) stays within the
        // bound, as if it had been parsed here.
        if (m_slots[slot].levels > F::kMaxDepth - depth)
            return nestingTooDeep();
        out = m_slots[slot].object;
        levels = m_slots[slot].levels;
        return kZOK;
    }
    // The table entry lies inside the buffer (checked with the trailer).
    const uint64_t offset = loadBigEndian(m_bytes + m_tableOffset + number * m_offsetWidth, m_offsetWidth);
    // The marker byte.
    if (!contains(offset, 1))
        return outOfBounds();
    const uint8_t marker = m_bytes[offset];
    uint64_t cursor = offset + 1;
    const uint8_t low = marker & 0x0F;
    ZRef<ZObject> object;

    switch (marker >> 4) {
        case 0x0:
            if (marker == F::kMarkerNull) {
                out = nullptr;
                return kZOK;
            }
            if (marker != F::kMarkerFalse && marker != F::kMarkerTrue)
                return unknownEncoding();
            out = ZNumber::numberWithBool(marker == F::kMarkerTrue);
            return out ? kZOK : kZErrFail;
        case 0x1: {
            if (low > 4) {
                ZDebugPrint("int bigger than 16 bytes in bin plist");
                return kZErrFail;
            }
            const uint8_t width = static_cast<uint8_t>(1u << low);
            // The integer's bytes.
            if (!contains(cursor, width))
                return outOfBounds();
            if (low <= 2) {
                object = ZNumber::numberWithUnsignedInt(static_cast<uint32_t>(loadBigEndian(m_bytes + cursor, width)));
            } else if (low == 3) {
                object = ZNumber::numberWithLongLong(static_cast<int64_t>(loadBigEndian(m_bytes + cursor, 8)));
            } else {
                // 16 bytes: the value is the last 8.
                object = ZNumber::numberWithUnsignedLongLong(loadBigEndian(m_bytes + cursor + 8, 8));
            }
            break;
        }
        case 0x2: {
            if (marker != F::kMarkerFloat && marker != F::kMarkerDouble) {
                ZDebugPrint("float less than 4 or bigger than 8 bytes in bin plist");
                return kZErrFail;
            }
            const uint8_t width = marker == F::kMarkerFloat ? 4 : 8;
            // The value's bytes.
            if (!contains(cursor, width))
                return outOfBounds();
            const uint64_t bits = loadBigEndian(m_bytes + cursor, width);
            if (width == 4) {
                const uint32_t bits32 = static_cast<uint32_t>(bits);
                float value;
                memcpy(&value, &bits32, sizeof value);
                object = ZNumber::numberWithFloat(value);
            } else {
                double value;
                memcpy(&value, &bits, sizeof value);
                object = ZNumber::numberWithDouble(value);
            }
            break;
        }
        case 0x3: {
            if (marker != F::kMarkerDate)
                return unknownEncoding();
            // The date's 8 bytes.
            if (!contains(cursor, 8))
                return outOfBounds();
            const uint64_t bits = loadBigEndian(m_bytes + cursor, 8);
            double seconds;
            memcpy(&seconds, &bits, sizeof seconds);
            object = ZDate::dateWithTimeIntervalSinceReferenceDate(seconds);
            break;
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            uint64_t count = 0;
            ZResult r = readCount(marker, cursor, count);
            if (r.failed())
                return r;
            const bool isUTF16 = (marker >> 4) == 0x6;
            // The payload: count bytes, or count units of two bytes (count is
            // bounded first so that doubling it cannot overflow).
            if (count > m_length || !contains(cursor, isUTF16 ? 2 * count : count))
                return outOfBounds();
            const uint8_t* payload = m_bytes + cursor;
            if ((marker >> 4) == 0x4) {
                object = m_keeper && count >= ZPropertyList::kKeptDataLength
                             ? ZData::dataWithBytesKeptBy(payload, static_cast<size_t>(count), m_keeper)
                             : ZData::dataWithBytes(payload, static_cast<size_t>(count));
                break;
            }
            // The same bytes decode to the same string: a short one read
            // before is shared rather than decoded again.
            const bool isShort = !isUTF16 && count <= ShortStrings::kLongest;
            size_t place = 0;
            if (isShort) {
                if (ZString* known = m_shortStrings.find(payload, static_cast<size_t>(count), place)) {
                    object.reset(known);
                    break;
                }
            }
            ZRef<ZString> string = ZString::stringWithBytes(payload, isUTF16 ? 2 * count : count,
                                                            isUTF16 ? kZStringEncodingUTF16BE : kZStringEncodingASCII);
            // 8-bit bytes that are not UTF-8 make no string.
            if (!string) {
                ZDebugPrint("ZPropertyList: bad string");
                return kZErrFail;
            }
            if (isShort)
                m_shortStrings.keep(place, payload, static_cast<size_t>(count), string);
            object = std::move(string);
            break;
        }
        case 0x8:
            // UIDs: accepted, no object, no payload read.
            out = nullptr;
            return kZOK;
        case 0xA:
        case 0xC:
        case 0xD:
            return parseContainer(slot, marker, cursor, depth, isHashed, out, levels);
        default:
            return unknownEncoding();
    }
    // A factory that answers null is out of memory.
    if (!object)
        return kZErrFail;
    m_slots[slot].object = object;
    out = std::move(object);
    return kZOK;
}

ZResult Reader::parseContainer(size_t slot, uint8_t marker, uint64_t cursor, uint32_t depth, bool isHashed,
                               ZRef<ZObject>& out, uint16_t& levels) {
    // Nesting is bounded, so the recursion's stack is.
    if (depth >= F::kMaxDepth)
        return nestingTooDeep();
    // A container inside itself would never end.
    if (m_slots[slot].isOpen) {
        ZDebugPrint("ZPropertyList: reference cycle");
        return kZErrFail;
    }
    uint64_t count = 0;
    ZResult r = readCount(marker, cursor, count);
    if (r.failed())
        return r;
    const bool isDictionary = (marker >> 4) == 0xD;
    const bool isSet = (marker >> 4) == 0xC;
    const uint64_t perEntry = isDictionary ? 2u * m_referenceWidth : m_referenceWidth;
    // The references: count entries of one (two for a dictionary) reference
    // each, inside the buffer.
    // (cursor is at most the length: the count's bytes were inside.)
    if (count > (m_length - cursor) / perEntry)
        return outOfBounds();
    // Every reference counts against the budget.
    const uint64_t references = isDictionary ? 2 * count : count;
    if (references > m_budget) {
        ZDebugPrint("ZPropertyList: too many objects");
        return kZErrFail;
    }

    // The children go on the shared stack above those of the containers
    // being parsed around this one, and come off it before returning.
    // (m_slots may grow below: the slot is found again by index.)
    const size_t base = m_children.size();
    uint16_t deepest = 0;  // the most levels of a child
    m_slots[slot].isOpen = true;
    for (uint64_t i = 0; i < references && r.ok(); ++i) {
        const uint64_t child = loadBigEndian(m_bytes + cursor + i * m_referenceWidth, m_referenceWidth);
        // The reference names one of the objects.
        if (child >= m_objectCount) {
            r = outOfBounds();
            break;
        }
        // Set members and dictionary keys are hashed, and so is all below.
        const bool isChildHashed = isHashed || isSet || (isDictionary && i < count);
        ZRef<ZObject> object;
        uint16_t childLevels = 0;
        r = parseObject(child, depth + 1, isChildHashed, object, childLevels);
        if (r.failed() && isDictionary && i >= count)
            ZDebugPrint("ZPropertyList: fail");
        if (childLevels > deepest)
            deepest = childLevels;
        m_children.push_back(std::move(object));
    }
    m_slots[slot].isOpen = false;
    if (r.failed()) {
        m_children.resize(base);
        return r;
    }

    // Null children (null and UID objects) are left out by the factories.
    std::span<const ZRef<ZObject>> all(m_children.data() + base, static_cast<size_t>(references));
    switch (marker >> 4) {
        case 0xA:
            out = ZArray::arrayWithVector(all);
            break;
        case 0xC:
            out = ZSet::setWithVector(all);
            break;
        default:
            // Keys, then values: a later equal key replaces an earlier one.
            out = ZDictionary::dictionaryWithObjectsForKeys(all.subspan(static_cast<size_t>(count)),
                                                            all.first(static_cast<size_t>(count)));
            break;
    }
    m_children.resize(base);
    if (!out)
        return kZErrFail;
    // Below the depth bound: at most 512 levels.
    levels = static_cast<uint16_t>(deepest + 1);
    // Kept for later references; a container built for a hashed place is
    // that place's own.
    if (!isHashed) {
        m_slots[slot].object = out;
        m_slots[slot].levels = levels;
    }
    return kZOK;
}

}  // namespace

ZRef<ZObject> ZPropertyList::propertyListWithBytes(const void* bytes, uint64_t length) {
    return propertyListWithBytes(bytes, length, nullptr);
}

ZRef<ZObject> ZPropertyList::propertyListWithBytes(const void* bytes, uint64_t length, ZObject* keeper) {
    if (!bytes)
        return nullptr;
    try {
        thread_local Scratch threadScratch;
        // A parse inside a parse (a factory that reads a list) has its own.
        std::unique_ptr<Scratch> ownScratch;
        Scratch* scratch = &threadScratch;
        if (scratch->isInUse) {
            ownScratch = std::make_unique<Scratch>();
            scratch = ownScratch.get();
        }
        scratch->isInUse = true;
        struct Release {
            Scratch& scratch;
            ~Release() { scratch.isInUse = false; }
        } release{*scratch};
        Reader reader(static_cast<const uint8_t*>(bytes), length, keeper, *scratch);
        if (!reader.readTrailer())
            return nullptr;
        ZRef<ZObject> top;
        if (reader.readTop(top).failed())
            return nullptr;
        return top;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ZRef<ZObject> ZPropertyList::propertyListWithData(const ZData* data) {
    if (!data)
        return nullptr;
    return propertyListWithBytes(data->bytes(), data->length());
}

#include "ArborFoundation/PropertyList/ZPropertyListWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZSet.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/PropertyList/ZPropertyListFormat.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZMutableStringPosix.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZPropertyListWriter);

namespace F = ZPropertyListFormat;

namespace {

// What an object is written as; tested in this order.
enum class Kind : uint8_t { Null, Number, Data, Date, String, Array, Set, Dictionary, Unsupported };

// An object's kind and the object as that kind's class (the answer of
// conformsTo for it), so that nothing asks again.
struct Classified {
    Kind kind;
    void* typed;
    // Of one of the library's own classes, told by name: those answer
    // isEqual only for objects of their own kind.
    bool isOwnClass = false;
    // The string, when the object is of the library's one string class.
    const ZMutableStringPosix* string = nullptr;
};

template <typename T>
Classified classifiedAs(Kind kind, ZObject* object) {
    return Classified{kind, static_cast<T*>(object), /*isOwnClass=*/true};
}

Classified classify(ZObject* object) {
    if (!object)
        return Classified{Kind::Null, nullptr};
    // The library's own classes, which conform to nothing else of the list
    // below, are told by their name with one call; any other class is asked
    // in the order below.
    const ZClassName name = object->className();
    if (name == ZMutableStringPosix::kClassName) {
        auto* string = static_cast<ZMutableStringPosix*>(object);
        return Classified{Kind::String, static_cast<ZString*>(string), /*isOwnClass=*/true, string};
    }
    if (name == ZNumber::kClassName)
        return classifiedAs<ZNumber>(Kind::Number, object);
    if (name == ZDictionary::kClassName || name == ZMutableDictionary::kClassName)
        return classifiedAs<ZDictionary>(Kind::Dictionary, object);
    if (name == ZArray::kClassName || name == ZMutableArray::kClassName)
        return classifiedAs<ZArray>(Kind::Array, object);
    if (name == ZData::kClassName || name == ZMutableData::kClassName)
        return classifiedAs<ZData>(Kind::Data, object);
    if (name == ZSet::kClassName || name == ZMutableSet::kClassName)
        return classifiedAs<ZSet>(Kind::Set, object);
    if (name == ZDate::kClassName)
        return classifiedAs<ZDate>(Kind::Date, object);
    if (ZNumber* number = ZConformsTo<ZNumber>(object))
        return Classified{Kind::Number, number};
    if (ZData* data = ZConformsTo<ZData>(object))
        return Classified{Kind::Data, data};
    if (ZDate* date = ZConformsTo<ZDate>(object))
        return Classified{Kind::Date, date};
    if (ZString* string = ZConformsTo<ZString>(object))
        return Classified{Kind::String, string};
    if (ZArray* array = ZConformsTo<ZArray>(object))
        return Classified{Kind::Array, array};
    if (ZSet* set = ZConformsTo<ZSet>(object))
        return Classified{Kind::Set, set};
    if (ZDictionary* dictionary = ZConformsTo<ZDictionary>(object))
        return Classified{Kind::Dictionary, dictionary};
    return Classified{Kind::Unsupported, nullptr};
}

bool isScalar(Kind kind) {
    return kind == Kind::Number || kind == Kind::Data || kind == Kind::Date || kind == Kind::String;
}

bool isContainer(Kind kind) { return kind == Kind::Array || kind == Kind::Set || kind == Kind::Dictionary; }

// An unsigned 64-bit number from 2^63 up: written as such, but equal (by
// bit pattern) to a negative signed number.
bool isLargeUnsigned(const ZNumber& number) {
    return number.numberType() == ZNumberTypeUInt64 && (number.unsignedLongLongValue() >> 63) != 0;
}

// Whether two scalars that isEqual each other also read back as the same
// values. isEqual calls a negative integer and the unsigned 64-bit number of
// the same bits equal, yet they are written as different values; one must
// never stand for the other.
bool readBackAlike(ZObject* a, ZObject* b) {
    ZNumber* x = ZConformsTo<ZNumber>(a);
    if (!x)
        return true;
    ZNumber* y = ZConformsTo<ZNumber>(b);
    return y && isLargeUnsigned(*x) == isLargeUnsigned(*y);
}

// Scalars are told apart by hash and isEqual, as the collections do, and by
// the values they read back as. An object always finds itself, even one
// equal to nothing (a NaN number or date), so every reference resolves.
bool scalarsEqual(ZObject* a, ZObject* b) { return a == b || (a->isEqual(b) && readBackAlike(a, b)); }

// Mixes a pointer into a hash for lookups by identity.
uint64_t identityHash(const void* p) {
    uint64_t h = reinterpret_cast<uintptr_t>(p);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

// An open-addressing index of entries kept elsewhere, by their hash: it
// holds each entry's number and hash, and asks the caller whether a
// candidate with the same hash is the one looked for. Cleared for every
// list but kept with its room, so small lists look up without allocating
// anything.
class EntryIndex {
public:
    // The number of the entry with this hash that isSame accepts, or -1.
    template <typename Same>
    int64_t find(uint64_t hash, Same&& isSame) const {
        if (m_count == 0)
            return -1;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
            const uint32_t slot = m_slots[i];
            if (slot == 0)
                return -1;
            const uint32_t entry = slot - 1;
            if (m_hashes[entry] == hash && isSame(entry))
                return entry;
        }
    }
    // Adds the entry numbered by the count of entries added so far.
    void add(uint64_t hash) {
        if (2 * (m_count + 1) > m_slots.size())
            grow();
        m_hashes.push_back(hash);
        place(static_cast<uint32_t>(m_count), hash);
        ++m_count;
    }
    void clear() {
        if (m_count == 0)
            return;  // nothing was added since the last clear: every slot is free
        // A table grown by a large list is not kept for the small ones after it.
        if (m_slots.size() > kKeptSlots) {
            std::vector<uint32_t>().swap(m_slots);
            std::vector<uint64_t>().swap(m_hashes);
        } else {
            std::fill(m_slots.begin(), m_slots.end(), 0u);
            m_hashes.clear();
        }
        m_count = 0;
    }

private:
    static constexpr size_t kFirstSlots = 32;
    static constexpr size_t kKeptSlots = 4096;

    void place(uint32_t entry, uint64_t hash) {
        const size_t mask = m_slots.size() - 1;
        size_t i = static_cast<size_t>(hash) & mask;
        while (m_slots[i] != 0)
            i = (i + 1) & mask;
        m_slots[i] = entry + 1;
    }
    void grow() {
        m_slots.assign(m_slots.empty() ? kFirstSlots : 2 * m_slots.size(), 0u);
        for (size_t entry = 0; entry < m_count; ++entry)
            place(static_cast<uint32_t>(entry), m_hashes[entry]);
    }

    std::vector<uint32_t> m_slots;   // a power of two of them; 1 + an entry's number, 0 when free
    std::vector<uint64_t> m_hashes;  // by entry number
    size_t m_count = 0;
};

// A container as its kind and the classes of its contents: the elements in
// order; the members of a set, sorted; the (key, value) pairs of a
// dictionary, sorted by key. Containers with equal signatures are equal, and
// read back as the same values, exactly when their contents are, so equal
// containers are found by one hash of their direct contents, never by a
// walk through everything below them.
uint64_t signatureHash(Kind kind, const uint64_t* classes, size_t count) {
    uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(kind);
    for (size_t i = 0; i < count; ++i)
        h = (h ^ classes[i]) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

// ZHashTable::everyNode written out over the buckets (from 0 upward, each
// chain from its head: the table's iteration order), so that the walk costs
// no call per node.
template <typename Visit>
bool forEachNode(const ZHashTable& table, Visit&& visit) {
    const uint64_t buckets = table.bucketCount();
    for (uint64_t bucket = 0; bucket < buckets; ++bucket) {
        for (const ZHashNode* node = table.bucketHead(bucket); node; node = node->next) {
            if (!visit(*node))
                return false;
        }
    }
    return true;
}

// Stores the low width bytes of value big-endian.
void storeBigEndian(uint8_t* out, uint64_t value, uint8_t width) {
    for (uint8_t i = 0; i < width; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// Bytes gathered before they go to the stream in one write.
constexpr size_t kBufferSize = 32 * 1024;
// Payloads of this many bytes and more are written to the stream directly.
constexpr size_t kDirectWriteSize = 2048;
// Data payloads of this many bytes and more are recorded by reference when
// the caller takes references.
constexpr size_t kReferencedPayloadSize = 2048;
// Longer strings are converted in slices of this many units.
constexpr size_t kUnitsPerSlice = 4096;

}  // namespace

struct ZPropertyListWriter::State {
    // One flattened object: the graph keeps it alive while it is written.
    struct Entry {
        ZObject* object;
        Kind kind;
        void* typed;  // the object as its kind's class
        // Containers: where the classes of its references start in
        // childClasses, in the order they are written.
        uint32_t firstChild = 0;
    };

    // What is known of each distinct container met while flattening.
    struct Known {
        static constexpr uint32_t kNoClass = UINT32_MAX;
        uint32_t classId = kNoClass;  // its class of equal objects, once known
        uint16_t levels = 0;          // levels of nesting, 1 with no container inside
        bool isOpen = false;          // a container being flattened now
    };
    // One class of equal containers: its signature's classes lie in
    // signatureClasses from first on.
    struct ContainerClass {
        Kind kind;
        uint32_t first;
        uint32_t count;
        uint32_t classId;
    };

    State() : buffer(new uint8_t[kBufferSize]) {}

    // Ready for a new list to the stream or the data (borrowed, one of them
    // null), with nothing of the previous one; the tables keep their room
    // unless a large list grew them.
    void reset(ZOutputStream* outputStream, ZMutableData* outputData, bool isUnique);

    ZOutputStream* stream = nullptr;  // borrowed from the writer, or null when writing to data
    ZMutableData* data = nullptr;     // borrowed from the caller, or null when writing to stream
    bool unique = true;
    // Where large payloads are recorded rather than copied, or null.
    std::vector<ZPropertyListWriter::Reference>* references = nullptr;
    std::vector<Entry> flattened;  // in number order
    // The class of each reference of each flattened container, so that
    // writing needs no lookup per reference.
    std::vector<uint32_t> childClasses;
    // Containers by identity. A container is flattened once, however many
    // references reach it (except under set members and dictionary keys, see
    // flatten); its references all use the number of its class. Scalars are
    // classed straight by the scalar classes: most are referenced once.
    std::vector<const ZObject*> knownObjects;
    std::vector<Known> known;  // by the index of knownObjects
    EntryIndex knownIndex;
    // Classes of equal objects. Each class's references go to one number:
    // for scalars with unique on, the first one flattened; otherwise the last
    // (so equal containers share the number of the last one flattened).
    // While there are few scalar classes an object is compared with each in
    // turn, by the same rule as the index (hash, then equality), except that
    // two strings of the one string class are compared by their units, which
    // decide both; past kLinearScalars the index is built and used.
    struct ScalarClass {
        ZObject* object;  // the first of the class
        uint32_t classId;
        Kind kind;
        bool isOwnClass;
        bool hasHash;
        const ZMutableStringPosix* string;  // or null
        uint64_t hash;
    };
    static constexpr size_t kLinearScalars = 16;
    std::vector<ScalarClass> scalarClasses;
    bool isScalarIndexed = false;
    EntryIndex scalarIndex;
    std::vector<ContainerClass> containerClasses;
    std::vector<uint64_t> signatureClasses;  // the signatures of containerClasses
    EntryIndex containerIndex;
    std::vector<uint64_t> signature;  // scratch for containerClassOf, kept for its capacity
    std::vector<uint32_t> classNumbers;  // by class: the number its references use
    std::vector<uint32_t> offsets;     // of each written object, by number
    uint8_t referenceWidth = 1;
    uint64_t byteCount = 0;  // bytes of this list so far: the next object's offset
    std::unique_ptr<uint8_t[]> buffer;  // kBufferSize bytes
    size_t buffered = 0;                // bytes of buffer not yet written to the stream
    bool isInUse = false;               // writing a list now (the per-thread state)

    // The index in known of a container, and whether it was new.
    std::pair<size_t, bool> knownOf(const ZObject* object);
    // Flattens object and what it holds; sets classId to its class
    // (kNoClass for null) and levels to its levels of nesting (0 for a
    // scalar).
    ZResult flatten(ZObject* object, uint32_t depth, bool isHashed, uint32_t& classId, uint16_t& levels);
    // The class of a scalar or unsupported object, made on first use.
    uint32_t scalarClassOf(ZObject* object, const Classified& classified);
    uint32_t addScalarClass(ZObject* object, const Classified& classified, uint64_t hash, bool hasHash);
    // The class of a container of kind whose count references have the
    // classes starting at childClasses[firstChild].
    uint32_t containerClassOf(Kind kind, uint32_t firstChild, size_t count);
    ZResult writeObject(const Entry& entry);
    ZResult writeNumber(const ZNumber& number);
    ZResult writeString(const ZString& string);
    // Writes count references whose classes start at childClasses[first].
    ZResult writeReferences(uint32_t first, uint64_t count);
    // Writes count numbers of width bytes each, big-endian, number i being
    // valueAt(i): reserved in pieces of what fits the buffer, so a short run
    // (a container's references, a small offset table) takes one piece.
    template <typename ValueAt>
    ZResult writeNumbers(uint64_t count, uint8_t width, ValueAt valueAt) {
        const uint64_t perPiece = kBufferSize / width;
        for (uint64_t done = 0; done < count;) {
            const uint64_t piece = count - done < perPiece ? count - done : perPiece;
            uint8_t* out;
            ZResult r = reserve(static_cast<size_t>(piece * width), out);
            if (r.failed())
                return r;
            for (uint64_t i = 0; i < piece; ++i) {
                if (width == 1)
                    out[i] = static_cast<uint8_t>(valueAt(done + i));
                else
                    storeBigEndian(out + i * width, valueAt(done + i), width);
            }
            done += piece;
        }
        return kZOK;
    }
    ZResult writeInteger(int64_t value);
    ZResult writeMarkerWithCount(uint8_t marker, uint64_t count);
    ZResult writeSized(uint8_t marker, uint64_t value, uint8_t width);

    // Room for n bytes (at most kBufferSize) at the end of the buffer, counted
    // as written; flushes first when they do not fit.
    ZResult reserve(size_t n, uint8_t*& out) {
        if (n > F::kLargestOffset - byteCount || n > kBufferSize - buffered)
            return reserveAfterFlush(n, out);
        out = buffer.get() + buffered;
        buffered += n;
        byteCount += n;
        return kZOK;
    }
    ZResult reserveAfterFlush(size_t n, uint8_t*& out);
    ZResult append(const void* bytes, size_t n);
    // A data object's bytes: with references taken, a large payload is
    // left out of the data and recorded where it belongs instead.
    ZResult appendPayload(const void* bytes, size_t n);
    ZResult appendByte(uint8_t byte) {
        uint8_t* out;
        ZResult r = reserve(1, out);
        if (r.ok())
            *out = byte;
        return r;
    }
    ZResult flush();
    // Hands bytes to the stream, or appends them to the data.
    ZResult emit(const void* bytes, size_t n) {
        if (data)
            return data->appendBytes(bytes, n);
        return stream->write(bytes, n);
    }
    // Writes one whole list whose top object is root (borrowed) to what
    // reset was given.
    ZResult writeList(MObject* root);
};

ZResult ZPropertyListWriter::State::flush() {
    if (buffered == 0)
        return kZOK;
    size_t n = buffered;
    buffered = 0;
    return emit(buffer.get(), n);
}

ZResult ZPropertyListWriter::State::reserveAfterFlush(size_t n, uint8_t*& out) {
    // The whole list stays addressable by 32-bit offsets below 2^31.
    if (n > F::kLargestOffset - byteCount)
        return kZErrOverflow;
    if (n > kBufferSize - buffered) {
        ZResult r = flush();
        if (r.failed())
            return r;
    }
    out = buffer.get() + buffered;
    buffered += n;
    byteCount += n;
    return kZOK;
}

ZResult ZPropertyListWriter::State::append(const void* bytes, size_t n) {
    if (n < kDirectWriteSize) {
        uint8_t* out;
        ZResult r = reserve(n, out);
        if (r.ok() && n > 0)
            memcpy(out, bytes, n);
        return r;
    }
    // A large payload goes to the stream directly, after what is pending,
    // rather than through the buffer: one copy of it fewer.
    if (n > F::kLargestOffset - byteCount)
        return kZErrOverflow;
    ZResult r = flush();
    if (r.failed())
        return r;
    byteCount += n;
    return emit(bytes, n);
}

ZResult ZPropertyListWriter::State::appendPayload(const void* bytes, size_t n) {
    if (!references || !data || n < kReferencedPayloadSize)
        return append(bytes, n);
    if (n > F::kLargestOffset - byteCount)
        return kZErrOverflow;
    ZResult r = flush();
    if (r.failed())
        return r;
    byteCount += n;
    references->push_back(Reference{data->length(), bytes, n});
    return kZOK;
}

ZResult ZPropertyListWriter::State::writeSized(uint8_t marker, uint64_t value, uint8_t width) {
    uint8_t* out;
    ZResult r = reserve(1u + width, out);
    if (r.failed())
        return r;
    out[0] = marker;
    storeBigEndian(out + 1, value, width);
    return kZOK;
}

ZResult ZPropertyListWriter::State::writeInteger(int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
    // Every negative value is above 0xFFFFFFFF taken as unsigned.
    if (bits > 0xFFFFFFFFu)
        return writeSized(F::kMarkerInteger | 3, bits, 8);
    if (bits <= 0xFF)
        return writeSized(F::kMarkerInteger | 0, bits, 1);
    if (bits <= 0xFFFF)
        return writeSized(F::kMarkerInteger | 1, bits, 2);
    return writeSized(F::kMarkerInteger | 2, bits, 4);
}

ZResult ZPropertyListWriter::State::writeMarkerWithCount(uint8_t marker, uint64_t count) {
    if (count <= F::kLargestInlineCount)
        return appendByte(static_cast<uint8_t>(marker | count));
    ZResult r = appendByte(marker | F::kCountFollows);
    if (r.failed())
        return r;
    return writeInteger(static_cast<int64_t>(count));
}

ZResult ZPropertyListWriter::State::writeReferences(uint32_t first, uint64_t count) {
    const uint32_t* classes = childClasses.data() + first;
    // Every non-null child was flattened, so its class has a number; checked
    // before any room is taken, so a failure writes nothing.
    for (uint64_t i = 0; i < count; ++i) {
        if (classes[i] == Known::kNoClass)
            return kZErrFail;
    }
    return writeNumbers(count, referenceWidth, [&](uint64_t i) { return classNumbers[classes[i]]; });
}

ZResult ZPropertyListWriter::State::writeNumber(const ZNumber& number) {
    switch (number.numberType()) {
        case ZNumberTypeBool:
            return appendByte(number.boolValue() ? F::kMarkerTrue : F::kMarkerFalse);
        case ZNumberTypeFloat: {
            float value = number.floatValue();
            uint32_t bits;
            memcpy(&bits, &value, sizeof bits);
            return writeSized(F::kMarkerFloat, bits, 4);
        }
        case ZNumberTypeDouble: {
            double value = number.doubleValue();
            uint64_t bits;
            memcpy(&bits, &value, sizeof bits);
            return writeSized(F::kMarkerDouble, bits, 8);
        }
        case ZNumberTypeUInt64: {
            // Eight zero bytes, then the value: always 16 bytes.
            uint8_t* out;
            ZResult r = reserve(17, out);
            if (r.failed())
                return r;
            out[0] = F::kMarkerUInt64;
            memset(out + 1, 0, 8);
            storeBigEndian(out + 9, number.unsignedLongLongValue(), 8);
            return kZOK;
        }
        default:
            // int32, int64 and uint32 by their value as signed 64-bit.
            return writeInteger(number.longLongValue());
    }
}

ZResult ZPropertyListWriter::State::writeString(const ZString& string) {
    const uint64_t length = string.length();
    const ZChar* units = string.characters();
    if (length == 0)
        return appendByte(F::kMarkerASCIIString);
    // A short string, nearly always ASCII: its marker and bytes are reserved
    // at once and its units checked while they are copied; one that is not
    // ASCII after all gives the room back and is written below.
    if (length <= F::kLargestInlineCount && 1 + length <= F::kLargestOffset - byteCount) {
        const size_t n = 1 + static_cast<size_t>(length);
        uint8_t* out;
        ZResult r = reserve(n, out);
        if (r.failed())
            return r;
        out[0] = static_cast<uint8_t>(F::kMarkerASCIIString | length);
        ZChar seen = 0;
        for (size_t i = 0; i < length; ++i) {
            seen |= units[i];
            out[1 + i] = static_cast<uint8_t>(units[i]);
        }
        if (seen < 0x80)
            return kZOK;
        buffered -= n;
        byteCount -= n;
    }
    bool isASCII = true;
    for (uint64_t i = 0; i < length && isASCII; ++i)
        isASCII = units[i] < 0x80;
    ZResult r = writeMarkerWithCount(isASCII ? F::kMarkerASCIIString : F::kMarkerUTF16String, length);
    for (uint64_t done = 0; r.ok() && done < length;) {
        size_t slice = static_cast<size_t>(length - done < kUnitsPerSlice ? length - done : kUnitsPerSlice);
        uint8_t* out;
        r = reserve(isASCII ? slice : 2 * slice, out);
        if (r.failed())
            break;
        const ZChar* from = units + done;
        if (isASCII) {
            for (size_t i = 0; i < slice; ++i)
                out[i] = static_cast<uint8_t>(from[i]);
        } else {
            for (size_t i = 0; i < slice; ++i) {
                out[2 * i] = static_cast<uint8_t>(from[i] >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(from[i]);
            }
        }
        done += slice;
    }
    return r;
}

ZResult ZPropertyListWriter::State::writeObject(const Entry& entry) {
    // Every offset is below 2^31: reserve keeps the byte count there.
    offsets.push_back(static_cast<uint32_t>(byteCount));
    ZObject* object = entry.object;
    switch (entry.kind) {
        case Kind::Null:
            return appendByte(F::kMarkerNull);
        case Kind::Number:
            return writeNumber(*static_cast<ZNumber*>(entry.typed));
        case Kind::Data: {
            const ZData* data = static_cast<ZData*>(entry.typed);
            ZResult r = writeMarkerWithCount(F::kMarkerData, data->length());
            if (r.ok() && data->length() > 0)
                r = appendPayload(data->bytes(), data->length());
            return r;
        }
        case Kind::Date: {
            double seconds = static_cast<ZDate*>(entry.typed)->intervalSinceReferenceDate();
            uint64_t bits;
            memcpy(&bits, &seconds, sizeof bits);
            return writeSized(F::kMarkerDate, bits, 8);
        }
        case Kind::String:
            return writeString(*static_cast<ZString*>(entry.typed));
        case Kind::Array: {
            const uint64_t count = static_cast<ZArray*>(entry.typed)->count();
            ZResult r = writeMarkerWithCount(F::kMarkerArray, count);
            return r.ok() ? writeReferences(entry.firstChild, count) : r;
        }
        case Kind::Set: {
            const uint64_t count = static_cast<ZSet*>(entry.typed)->count();
            ZResult r = writeMarkerWithCount(F::kMarkerSet, count);
            return r.ok() ? writeReferences(entry.firstChild, count) : r;
        }
        case Kind::Dictionary: {
            // The keys, then the values in the same order.
            const uint64_t count = static_cast<ZDictionary*>(entry.typed)->count();
            ZResult r = writeMarkerWithCount(F::kMarkerDictionary, count);
            return r.ok() ? writeReferences(entry.firstChild, 2 * count) : r;
        }
        case Kind::Unsupported:
            break;
    }
    ZDebugPrint("ZPropertyListWriter: unsupported data type %s", object->className());
    return kZErrFail;
}

void ZPropertyListWriter::State::reset(ZOutputStream* outputStream, ZMutableData* outputData, bool isUnique) {
    stream = outputStream;
    data = outputData;
    unique = isUnique;
    // Vectors grown by a large list give their room back; small ones keep it.
    constexpr size_t kKept = 4096;
    auto empty = [](auto& vector) {
        if (vector.capacity() > kKept)
            std::remove_reference_t<decltype(vector)>().swap(vector);
        else
            vector.clear();
    };
    empty(flattened);
    empty(childClasses);
    empty(knownObjects);
    empty(known);
    knownIndex.clear();
    empty(scalarClasses);
    isScalarIndexed = false;
    scalarIndex.clear();
    empty(containerClasses);
    empty(signatureClasses);
    containerIndex.clear();
    empty(signature);
    empty(classNumbers);
    empty(offsets);
    referenceWidth = 1;
    byteCount = 0;
    buffered = 0;
}

std::pair<size_t, bool> ZPropertyListWriter::State::knownOf(const ZObject* object) {
    const uint64_t hash = identityHash(object);
    const int64_t found = knownIndex.find(hash, [&](size_t i) { return knownObjects[i] == object; });
    if (found >= 0)
        return {static_cast<size_t>(found), false};
    knownObjects.push_back(object);
    known.emplace_back();
    knownIndex.add(hash);
    return {known.size() - 1, true};
}

uint32_t ZPropertyListWriter::State::scalarClassOf(ZObject* object, const Classified& classified) {
    const ZMutableStringPosix* string = classified.string;
    if (!isScalarIndexed && scalarClasses.size() < kLinearScalars) {
        uint64_t hash = 0;
        bool hasHash = false;
        for (ScalarClass& other : scalarClasses) {
            bool isSame;
            if (classified.isOwnClass && other.isOwnClass && classified.kind != other.kind) {
                isSame = false;  // neither isEqual the other
            } else if (string && other.string) {
                isSame = string == other.string ||
                         (string->length() == other.string->length() &&
                          memcmp(string->characters(), other.string->characters(),
                                 static_cast<size_t>(string->length()) * sizeof(ZChar)) == 0);
            } else {
                if (!hasHash) {
                    hash = object->hash();
                    hasHash = true;
                }
                if (!other.hasHash) {
                    other.hash = other.object->hash();
                    other.hasHash = true;
                }
                isSame = other.hash == hash && scalarsEqual(object, other.object);
            }
            if (isSame)
                return other.classId;
        }
        return addScalarClass(object, classified, hash, hasHash);
    }
    if (!isScalarIndexed) {
        // Entries go in in their order, as if the index had been used from
        // the start, so lookups find the same class.
        for (ScalarClass& facts : scalarClasses) {
            if (!facts.hasHash) {
                facts.hash = facts.object->hash();
                facts.hasHash = true;
            }
            scalarIndex.add(facts.hash);
        }
        isScalarIndexed = true;
    }
    const uint64_t hash = object->hash();
    const int64_t found =
        scalarIndex.find(hash, [&](size_t i) { return scalarsEqual(object, scalarClasses[i].object); });
    if (found >= 0)
        return scalarClasses[static_cast<size_t>(found)].classId;
    scalarIndex.add(hash);
    return addScalarClass(object, classified, hash, true);
}

uint32_t ZPropertyListWriter::State::addScalarClass(ZObject* object, const Classified& classified, uint64_t hash,
                                                    bool hasHash) {
    // Class numbers stay below the count of flattened objects.
    const uint32_t classId = static_cast<uint32_t>(classNumbers.size());
    scalarClasses.push_back(
        ScalarClass{object, classId, classified.kind, classified.isOwnClass, hasHash, classified.string, hash});
    classNumbers.push_back(Known::kNoClass);
    return classId;
}

uint32_t ZPropertyListWriter::State::containerClassOf(Kind kind, uint32_t firstChild, size_t count) {
    // The scratch signature keeps its capacity; only a new class copies it.
    signature.clear();
    const uint32_t* classes = childClasses.data() + firstChild;
    if (kind == Kind::Dictionary) {
        // The keys' classes, then the values' in the same order.
        const size_t pairs = count / 2;
        signature.reserve(pairs);
        for (size_t i = 0; i < pairs; ++i)
            signature.push_back(uint64_t{classes[i]} << 32 | classes[pairs + i]);
        std::sort(signature.begin(), signature.end());
    } else {
        signature.assign(classes, classes + count);
        if (kind == Kind::Set)
            std::sort(signature.begin(), signature.end());
    }
    const uint64_t hash = signatureHash(kind, signature.data(), signature.size());
    const int64_t found = containerIndex.find(hash, [&](size_t i) {
        const ContainerClass& other = containerClasses[i];
        return other.kind == kind && other.count == signature.size() &&
               std::equal(signature.begin(), signature.end(), signatureClasses.begin() + other.first);
    });
    if (found >= 0)
        return containerClasses[static_cast<size_t>(found)].classId;
    const uint32_t classId = static_cast<uint32_t>(classNumbers.size());
    // Signatures hold at most one class per reference: below 2^31 in all.
    containerClasses.push_back(ContainerClass{kind, static_cast<uint32_t>(signatureClasses.size()),
                                              static_cast<uint32_t>(signature.size()), classId});
    signatureClasses.insert(signatureClasses.end(), signature.begin(), signature.end());
    containerIndex.add(hash);
    classNumbers.push_back(Known::kNoClass);
    return classId;
}

ZResult ZPropertyListWriter::State::flatten(ZObject* object, uint32_t depth, bool isHashed, uint32_t& classId,
                                            uint16_t& levels) {
    classId = Known::kNoClass;
    levels = 0;
    const Classified classified = classify(object);
    const Kind kind = classified.kind;
    // By index: flattening the contents may grow known.
    size_t knownAt = SIZE_MAX;
    if (isContainer(kind)) {
        auto [found, isNew] = knownOf(object);
        knownAt = found;
        const Known* container = &known[found];
        // A container inside itself would be flattened without end.
        if (container->isOpen) {
            ZDebugPrint("ZPropertyListWriter: reference cycle");
            return kZErrInvalidArguments;
        }
        // A container flattened before already has its number. Under a set
        // member or a dictionary key it is written again for each reference,
        // as the reader builds it anew there: so the list grows with what
        // the reader builds and stays within its budget.
        if (!isNew && !isHashed) {
            // Its deepest container (at depth + levels - 1) stays within the
            // bound the reader checks.
            if (container->levels > F::kMaxDepth - depth) {
                ZDebugPrint("ZPropertyListWriter: nesting too deep");
                return kZErrInvalidArguments;
            }
            classId = container->classId;
            levels = container->levels;
            return kZOK;
        }
        // Deeper lists are refused by the reader, so they are not written.
        if (depth >= F::kMaxDepth) {
            ZDebugPrint("ZPropertyListWriter: nesting too deep");
            return kZErrInvalidArguments;
        }
    }
    // Each object takes at least one byte, so more numbers than offsets
    // below 2^31 cannot be written.
    if (flattened.size() >= F::kLargestOffset)
        return kZErrOverflow;
    const uint32_t number = static_cast<uint32_t>(flattened.size());
    if (knownAt == SIZE_MAX) {
        if (object) {
            classId = scalarClassOf(object, classified);
            // With unique on, an equal scalar flattened before stands for
            // this one; otherwise each is written and the last one is
            // referenced. (Unsupported objects get a number, and fail when
            // written.)
            if (unique && isScalar(kind) && classNumbers[classId] != Known::kNoClass)
                return kZOK;
            classNumbers[classId] = number;
        }
        flattened.push_back(Entry{object, kind, classified.typed});
        return kZOK;
    }

    // A slot for the class of each reference, filled as the children are
    // flattened; a dictionary's keys come first, then its values.
    size_t count;
    if (kind == Kind::Array)
        count = static_cast<size_t>(static_cast<ZArray*>(classified.typed)->count());
    else if (kind == Kind::Set)
        count = static_cast<size_t>(static_cast<ZSet*>(classified.typed)->count());
    else
        count = 2 * static_cast<size_t>(static_cast<ZDictionary*>(classified.typed)->count());
    // Each reference takes at least one byte, so more than offsets below
    // 2^31 cannot be written; this also keeps slot indexes in 32 bits.
    if (count > F::kLargestOffset - childClasses.size())
        return kZErrOverflow;
    const uint32_t firstChild = static_cast<uint32_t>(childClasses.size());
    childClasses.resize(childClasses.size() + count, Known::kNoClass);
    flattened.push_back(Entry{object, kind, classified.typed, firstChild});

    known[knownAt].isOpen = true;
    ZResult r = kZOK;
    uint16_t deepest = 0;  // the most levels of a child
    size_t slot = firstChild;
    auto visit = [&](ZObject* child, bool isChildHashed) {
        uint32_t childClass;
        uint16_t childLevels;
        r = flatten(child, depth + 1, isChildHashed, childClass, childLevels);
        if (r.failed())
            return false;
        // By index: flattening the child may have grown childClasses.
        childClasses[slot++] = childClass;
        deepest = std::max(deepest, childLevels);
        return true;
    };
    if (kind == Kind::Array) {
        ZArray* array = static_cast<ZArray*>(classified.typed);
        for (size_t i = 0; i < count && visit(array->objectAtIndexUnretained(i), isHashed); ++i) {
        }
    } else if (kind == Kind::Set) {
        forEachNode(static_cast<ZSet*>(classified.typed)->table(),
                    [&](const ZHashNode& node) { return visit(node.key.get(), /*isChildHashed=*/true); });
    } else {
        const ZHashTable& table = static_cast<ZDictionary*>(classified.typed)->table();
        if (forEachNode(table, [&](const ZHashNode& node) { return visit(node.key.get(), /*isChildHashed=*/true); }))
            forEachNode(table, [&](const ZHashNode& node) { return visit(node.value.get(), isHashed); });
    }
    Known* container = &known[knownAt];
    container->isOpen = false;
    if (r.failed())
        return r;
    // Below the depth bound: at most 512 levels.
    container->levels = static_cast<uint16_t>(deepest + 1);
    // A container is classed once its contents are: its class comes from
    // theirs. Equal containers never nest, so taking the number after the
    // contents keeps the order in which equal containers take it over.
    if (container->classId == Known::kNoClass) {
        if (depth == 0) {
            // The root: nothing is flattened after it, and no container
            // below it can equal it (equal containers nest equally deep, and
            // the root is the deepest), so it takes a class of its own
            // without a signature that nobody would look up.
            container->classId = static_cast<uint32_t>(classNumbers.size());
            classNumbers.push_back(Known::kNoClass);
        } else {
            container->classId = containerClassOf(kind, firstChild, count);
        }
    }
    classNumbers[container->classId] = number;
    classId = container->classId;
    levels = container->levels;
    return kZOK;
}

ZPropertyListWriter::ZPropertyListWriter() = default;
ZPropertyListWriter::~ZPropertyListWriter() = default;

ZRef<ZPropertyListWriter> ZPropertyListWriter::writerWithStream(ZOutputStream* stream) {
    ZRef<ZPropertyListWriter> writer(new ZPropertyListWriter);
    writer->initWithStream(stream);
    return writer;
}

void* ZPropertyListWriter::conformsTo(ZClassName name) {
    return ZConformsToChain<ZPropertyListWriter, ZObject>(this, name);
}

void ZPropertyListWriter::initWithStream(ZOutputStream* stream) { m_stream.reset(stream); }

ZResult ZPropertyListWriter::writePropertyList(MObject* root, bool unique) {
    if (!m_stream)
        return kZErrFail;
    return writeWithState(m_stream.get(), nullptr, root, unique, nullptr);
}

ZResult ZPropertyListWriter::appendPropertyListToData(MObject* root, bool unique, ZMutableData* data) {
    if (!data)
        return kZErrInvalidArguments;
    return writeWithState(nullptr, data, root, unique, nullptr);
}

ZResult ZPropertyListWriter::appendPropertyListToData(MObject* root, bool unique, ZMutableData* data,
                                                      std::vector<Reference>& references) {
    references.clear();
    if (!data)
        return kZErrInvalidArguments;
    return writeWithState(nullptr, data, root, unique, &references);
}

ZResult ZPropertyListWriter::writeWithState(ZOutputStream* stream, ZMutableData* data, MObject* root, bool unique,
                                            std::vector<Reference>* references) {
    try {
        // A fresh state per list: offsets count from this list's first byte and
        // nothing of an earlier list is written again. The thread's own state
        // is reused for its room (tables, buffer), unless a list is being
        // written with it already.
        thread_local std::unique_ptr<State> threadState;
        std::unique_ptr<State> ownState;
        State* state = threadState.get();
        if (!state) {
            threadState = std::make_unique<State>();
            state = threadState.get();
        }
        if (state->isInUse) {
            ownState = std::make_unique<State>();
            state = ownState.get();
        }
        State& s = *state;
        s.reset(stream, data, unique);
        s.references = references;
        s.isInUse = true;
        struct Release {
            State& state;
            ~Release() {
                state.isInUse = false;
                state.stream = nullptr;
                state.data = nullptr;
                state.references = nullptr;
            }
        } release{s};
        return s.writeList(root);
    } catch (const std::bad_alloc&) {
        return kZErrFail;
    }
}

ZResult ZPropertyListWriter::State::writeList(MObject* root) {
    ZResult r = append(F::kHeader, F::kHeaderSize);
    if (r.ok()) {
        if (root) {
            uint32_t rootClass;   // unused: the root is always number 0
            uint16_t rootLevels;  // unused: checked while flattening
            r = flatten(root->object(), 0, /*isHashed=*/false, rootClass, rootLevels);
        } else {
            flattened.push_back(Entry{nullptr, Kind::Null, nullptr});
        }
    }

    uint8_t trailer[F::kTrailerSize] = {};
    const uint64_t objectCount = flattened.size();
    referenceWidth = F::widthForBound(objectCount);
    trailer[F::kTrailerReferenceWidth] = referenceWidth;
    storeBigEndian(trailer + F::kTrailerObjectCount, objectCount, 8);
    // The top object stays 0: the root is flattened first.

    if (r.ok()) {
        offsets.reserve(flattened.size());
        for (const Entry& entry : flattened) {
            r = writeObject(entry);
            if (r.failed())
                break;
        }
    }
    if (r.ok()) {
        const uint64_t tableOffset = byteCount;
        const uint8_t offsetWidth = F::widthForBound(tableOffset);
        trailer[F::kTrailerOffsetWidth] = offsetWidth;
        storeBigEndian(trailer + F::kTrailerTableOffset, tableOffset, 8);
        r = writeNumbers(offsets.size(), offsetWidth, [&](uint64_t i) { return offsets[i]; });
    }
    if (r.ok())
        r = append(trailer, sizeof trailer);
    // What was gathered goes out also after a failure: the stream keeps
    // everything written until then.
    ZResult flushed = flush();
    if (r.ok())
        r = flushed;
    return r;
}

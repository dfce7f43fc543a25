// Builders of object graphs and byte helpers shared by the property-list
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZSet.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace ZPropertyListTestSupport {

using Bytes = std::vector<uint8_t>;
using Object = ZRef<ZObject>;

inline Object S(const char* utf8) { return ZString::stringWithUTF8String(utf8); }
inline Object U(std::u16string units) {
    return ZString::stringWithCharacters(reinterpret_cast<const ZChar*>(units.data()), units.size());
}
inline Object I(int64_t value) { return ZNumber::numberWithLongLong(value); }
inline Object B(bool value) { return ZNumber::numberWithBool(value); }
inline Object Dbl(double value) { return ZNumber::numberWithDouble(value); }
inline Object Data(const Bytes& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }
// Seconds since 2001-01-01 00:00:00 UTC.
inline Object Date(double seconds) { return ZDate::dateWithTimeIntervalSinceReferenceDate(seconds); }

inline Object A(std::initializer_list<Object> elements) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const Object& e : elements)
        EXPECT_TRUE(array->addObject(e.get()).ok());
    return array;
}
inline Object Set(std::initializer_list<Object> members) {
    ZRef<ZMutableSet> set = ZMutableSet::set();
    for (const Object& m : members)
        EXPECT_TRUE(set->addObject(m.get()).ok());
    return set;
}
// Pairs as key, value in insertion order.
inline Object D(std::initializer_list<std::pair<Object, Object>> pairs) {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        EXPECT_TRUE(dictionary->setObjectForKey(value.get(), key.get()).ok());
    return dictionary;
}

inline Bytes bytesOf(const ZData* data) {
    if (!data || data->length() == 0)
        return {};
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

inline Bytes write(const Object& root, bool unique = true) {
    return bytesOf(ZPropertyList::dataWithPropertyList(root.get(), unique).get());
}

inline Object read(const Bytes& bytes) { return ZPropertyList::propertyListWithBytes(bytes.data(), bytes.size()); }

inline std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

inline Bytes fromHex(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return bytes;
}

inline uint64_t loadBigEndian(const Bytes& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | bytes.at(at + i);
    return value;
}

// The trailer fields of a list.
struct Trailer {
    uint8_t offsetWidth;
    uint8_t referenceWidth;
    uint64_t objectCount;
    uint64_t topObject;
    uint64_t tableOffset;
};
inline Trailer trailerOf(const Bytes& list) {
    size_t t = list.size() - 32;
    return Trailer{list.at(t + 6), list.at(t + 7), loadBigEndian(list, t + 8, 8), loadBigEndian(list, t + 16, 8),
                   loadBigEndian(list, t + 24, 8)};
}

// The bytes of the objects: everything between the header and the table.
inline Bytes objectBytes(const Bytes& list) {
    Trailer t = trailerOf(list);
    return Bytes(list.begin() + 8, list.begin() + static_cast<std::ptrdiff_t>(t.tableOffset));
}

// A list from hand-made objects: the header, the objects one after another,
// a table with 1-byte offsets and a trailer with the given reference width.
// Object 0 is the top object unless top says otherwise.
inline Bytes makeList(const std::vector<Bytes>& objects, uint8_t referenceWidth = 1, uint64_t top = 0) {
    Bytes list = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const Bytes& o : objects) {
        offsets.push_back(list.size());
        list.insert(list.end(), o.begin(), o.end());
    }
    uint64_t tableOffset = list.size();
    uint8_t offsetWidth = tableOffset < 256 ? 1 : tableOffset <= 65536 ? 2 : 4;
    for (uint64_t offset : offsets)
        for (int i = offsetWidth - 1; i >= 0; --i)
            list.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    Bytes trailer(32, 0);
    trailer[6] = offsetWidth;
    trailer[7] = referenceWidth;
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<uint8_t>(objects.size() >> (56 - 8 * i));
        trailer[16 + i] = static_cast<uint8_t>(top >> (56 - 8 * i));
        trailer[24 + i] = static_cast<uint8_t>(tableOffset >> (56 - 8 * i));
    }
    list.insert(list.end(), trailer.begin(), trailer.end());
    return list;
}

// Lists of about the same size and object count, with 4-byte references and
// offsets (13 bytes an object), for comparing how reading scales.
struct SizedList {
    Bytes bytes;
    uint64_t chains = 0;  // nested: top-level elements
    uint64_t levels = 0;  // nested: arrays in each chain
};

inline void appendBigEndian(Bytes& out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Header, objects (each made by object(n, out)), a table of 4-byte offsets
// and the trailer; object 0 is the top.
template <typename MakeObject>
Bytes makeWideList(uint64_t count, MakeObject object) {
    Bytes list = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    offsets.reserve(count);
    for (uint64_t n = 0; n < count; ++n) {
        offsets.push_back(list.size());
        object(n, list);
    }
    const uint64_t tableOffset = list.size();
    for (uint64_t offset : offsets)
        appendBigEndian(list, offset, 4);
    list.insert(list.end(), 6, 0);
    list.push_back(4);  // offset width
    list.push_back(4);  // reference width
    appendBigEndian(list, count, 8);
    appendBigEndian(list, 0, 8);
    appendBigEndian(list, tableOffset, 8);
    return list;
}

// An array of chains: each chain is levels arrays, every one holding the
// next one twice, the last one holding the string "x" twice. Read by
// following every path, it would stand for chains * 2^levels objects.
inline SizedList nestedTwiceList(uint64_t bytes, uint64_t levels = 500) {
    SizedList out;
    out.levels = levels;
    out.chains = bytes / 13 / levels;
    if (out.chains == 0)
        out.chains = 1;
    const uint64_t leaf = 1 + out.chains * levels;
    out.bytes = makeWideList(leaf + 1, [&](uint64_t n, Bytes& list) {
        if (n == 0) {
            list.push_back(0xAF);
            list.push_back(0x12);
            appendBigEndian(list, out.chains, 4);
            for (uint64_t c = 0; c < out.chains; ++c)
                appendBigEndian(list, 1 + c * levels, 4);
        } else if (n == leaf) {
            list.push_back(0x51);
            list.push_back('x');
        } else {
            const uint64_t next = (n - 1) % levels == levels - 1 ? leaf : n + 1;
            list.push_back(0xA2);
            appendBigEndian(list, next, 4);
            appendBigEndian(list, next, 4);
        }
    });
    return out;
}

// A flat array of distinct integers with as many objects as the nested list
// of that size.
inline SizedList flatList(uint64_t bytes) {
    SizedList out;
    const uint64_t integers = bytes / 13;
    out.bytes = makeWideList(integers + 1, [&](uint64_t n, Bytes& list) {
        if (n == 0) {
            list.push_back(0xAF);
            list.push_back(0x12);
            appendBigEndian(list, integers, 4);
            for (uint64_t i = 1; i <= integers; ++i)
                appendBigEndian(list, i, 4);
        } else {
            list.push_back(0x12);
            appendBigEndian(list, n, 4);
        }
    });
    return out;
}

}  // namespace ZPropertyListTestSupport

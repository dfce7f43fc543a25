#include "ArborFoundation/Text/ZAttributedString.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZGeometry.h"

Z_DEFINE_CLASS_NAME(ZAttributedString);
Z_DEFINE_CLASS_NAME(ZMutableAttributedString);
Z_DEFINE_CLASS_NAME(ZAttributedStringEnumerator);

namespace {

uint64_t rangeEnd(const ZRange& r) { return r.location + r.length; }

// The first run whose end is above location (ends ascend with the locations).
uint64_t firstRunEndingAfter(const ZRangeVector& runs, uint64_t location) {
    const ZRange* p = std::partition_point(runs.begin(), runs.end(),
                                           [location](const ZRange& r) { return rangeEnd(r) <= location; });
    return static_cast<uint64_t>(p - runs.begin());
}

// The first run that starts after location.
uint64_t firstRunStartingAfter(const ZRangeVector& runs, uint64_t location) {
    const ZRange* p = std::partition_point(runs.begin(), runs.end(),
                                           [location](const ZRange& r) { return r.location <= location; });
    return static_cast<uint64_t>(p - runs.begin());
}

void appendUTF8(ZMutableString& text, const char* utf8) { text.appendCString(utf8, kZStringEncodingUTF8); }

void appendRange(ZMutableString& text, const char* prefix, const ZRange& r, const char* suffix) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%" PRIu64 ":%" PRIu64 "%s", prefix, r.location, r.length, suffix);
    appendUTF8(text, buffer);
}

void appendDescription(ZMutableString& text, const ZObject* object) {
    ZRef<ZString> description = object ? object->description() : nullptr;
    if (description)
        text.appendString(description.get());
}

}  // namespace

// ---- ZAttributedString ------------------------------------------------------

ZAttributedString::ZAttributedString() = default;

ZAttributedString::~ZAttributedString() = default;

ZRef<ZAttributedString> ZAttributedString::attributedString() { return ZRef<ZAttributedString>(new ZAttributedString); }

ZRef<ZAttributedString> ZAttributedString::attributedStringWithString(ZString* string) {
    return attributedStringWithStringAttributes(string, nullptr);
}

ZRef<ZAttributedString> ZAttributedString::attributedStringWithStringAttributes(ZString* string,
                                                                               ZDictionary* attributes) {
    ZRef<ZAttributedString> result(new ZAttributedString);
    result->m_string.reset(string);
    result->m_attributes = ZMutableArray::array();
    if (!result->m_attributes)
        return nullptr;
    if (attributes) {
        if (result->m_runs.append({0, result->length()}).failed() ||
            result->m_attributes->addObject(attributes).failed())
            return nullptr;
    }
    return result;
}

ZRef<ZAttributedString> ZAttributedString::attributedStringWithAttributedString(const ZAttributedString* other) {
    ZRef<ZAttributedString> result(new ZAttributedString);
    result->m_attributes = ZMutableArray::array();
    if (!result->m_attributes)
        return nullptr;
    if (!other)
        return result;
    // A mutable source may change later: take its text as it is now.
    if (other->m_string && ZConformsTo<ZMutableAttributedString>(const_cast<ZAttributedString*>(other)))
        result->m_string.reset(ZConformsTo<ZString>(other->m_string->copy().get()));
    else
        result->m_string = other->m_string;
    if (other->m_string && !result->m_string)
        return nullptr;
    uint64_t n = other->m_runs.count();
    if (result->m_runs.assign(other->m_runs.items(), n).failed())
        return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        ZRef<ZObject> copy = other->dictionaryAt(i)->copy();
        if (!copy || result->m_attributes->addObject(copy.get()).failed())
            return nullptr;
    }
    return result;
}

ZRef<ZAttributedString> ZAttributedString::attributedStringWithAttributedStringRange(const ZAttributedString* other,
                                                                                    ZRange range) {
    ZRef<ZAttributedString> result(new ZAttributedString);
    result->m_attributes = ZMutableArray::array();
    if (!result->m_attributes)
        return nullptr;
    if (!other)
        return result;
    ZRange r = other->clipToText(range);
    if (other->m_string) {
        result->m_string = other->m_string->substringWithRange(r);
        if (!result->m_string)
            return nullptr;
    }
    for (uint64_t i = 0; i < other->m_runs.count(); ++i) {
        ZRange part = ZIntersectionRange(other->m_runs[i], r);
        if (part.length == 0)
            continue;
        ZRef<ZObject> copy = other->dictionaryAt(i)->copy();
        if (!copy || result->m_runs.append({part.location - r.location, part.length}).failed() ||
            result->m_attributes->addObject(copy.get()).failed())
            return nullptr;
    }
    return result;
}

void* ZAttributedString::conformsTo(ZClassName name) {
    return ZConformsToChain<ZAttributedString, ZObject>(this, name);
}

bool ZAttributedString::isEqual(const ZObject* other) const {
    if (!other)
        return false;
    const ZAttributedString* that = ZConformsTo<ZAttributedString>(const_cast<ZObject*>(other));
    if (!that)
        return false;
    if (!ZObjectsEqual(m_string.get(), that->m_string.get()))
        return false;
    if (!ZObjectsEqual(m_attributes.get(), that->m_attributes.get()))
        return false;
    return m_runs.count() == that->m_runs.count() && std::equal(m_runs.begin(), m_runs.end(), that->m_runs.begin());
}

uint64_t ZAttributedString::hash() const {
    return (m_attributes ? m_attributes->hash() : 0) ^ (m_string ? m_string->hash() : 0);
}

ZRef<ZString> ZAttributedString::description() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    uint64_t length = this->length();
    uint64_t x = 0;
    while (x < length) {
        uint64_t i = runIndexAtLocation(x);
        if (i == ZNotFound) {
            text->appendCharacter(m_string->characterAtIndex(x));
            ++x;
            continue;
        }
        ZRange run = m_runs[i];
        appendRange(*text, "<r ", run, "");
        ZDictionary* attributes = dictionaryAt(i);
        ZDictionaryIterator keys(attributes, /*keys=*/true);
        ZRef<ZObject> value;
        while (ZRef<ZObject> key = keys.nextPair(value)) {
            appendUTF8(*text, " ");
            appendDescription(*text, key.get());
            appendUTF8(*text, ":");
            appendDescription(*text, value.get());
        }
        appendUTF8(*text, ">");
        uint64_t end = std::min(rangeEnd(run), length);
        text->appendStringRange(m_string.get(), {x, end - x});
        appendUTF8(*text, "</r>");
        x = end;
    }
    appendUTF8(*text, "[");
    for (const ZRange& run : m_runs)
        appendRange(*text, "", run, " ");
    appendUTF8(*text, "]");
    return text;
}

ZRef<ZObject> ZAttributedString::copy() const { return attributedStringWithAttributedString(this); }

ZRef<ZObject> ZAttributedString::mutableCopy() const {
    return ZMutableAttributedString::attributedStringWithAttributedString(this);
}

ZRef<ZString> ZAttributedString::string() const { return m_string; }

uint64_t ZAttributedString::length() const { return m_string ? m_string->length() : 0; }

uint64_t ZAttributedString::runIndexAtLocation(uint64_t location) const {
    uint64_t i = firstRunEndingAfter(m_runs, location);
    if (i < m_runs.count() && m_runs[i].location <= location)
        return i;
    return ZNotFound;
}

uint64_t ZAttributedString::runIndexAround(uint64_t x, int direction) const {
    if (direction == 0)
        return ZNotFound;
    uint64_t i = runIndexAtLocation(x);
    if (i != ZNotFound)
        return i;
    if (direction < 0) {
        i = firstRunStartingAfter(m_runs, x);
        return i < m_runs.count() ? i : ZNotFound;
    }
    // The runs before the first one ending after x all end at or before it.
    i = firstRunEndingAfter(m_runs, x);
    return i > 0 ? i - 1 : ZNotFound;
}

ZRef<ZDictionary> ZAttributedString::attributesAtIndex(uint64_t location, ZRange* range) const {
    uint64_t i = runIndexAtLocation(location);
    if (i == ZNotFound)
        return nullptr;
    if (range)
        *range = m_runs[i];
    return ZRef<ZDictionary>(dictionaryAt(i));
}

ZRef<ZAttributedString> ZAttributedString::attributedSubstringFromRange(ZRange range) const {
    return attributedStringWithAttributedStringRange(this, range);
}

ZRef<ZAttributedStringEnumerator> ZAttributedString::runEnumerator() const {
    return ZRef<ZAttributedStringEnumerator>(new ZAttributedStringEnumerator(this));
}

ZRef<ZArray> ZAttributedString::attributes() const { return m_attributes; }

ZDictionary* ZAttributedString::dictionaryAt(uint64_t index) const {
    return ZConformsTo<ZDictionary>(m_attributes->objectAtIndexUnretained(index));
}

ZRange ZAttributedString::clipToText(ZRange range) const {
    uint64_t length = this->length();
    uint64_t location = std::min(range.location, length);
    return {location, std::min(range.length, length - location)};
}

// ---- ZMutableAttributedString -----------------------------------------------

struct ZMutableAttributedString::Source {
    ZRef<ZString> text;
    std::vector<ZRange> runs;
    std::vector<ZRef<ZMutableDictionary>> attributes;  // mutable copies, one per run
};

ZMutableAttributedString::ZMutableAttributedString() {
    m_mutableString = ZMutableString::string();
    m_string = m_mutableString;
    m_attributes = ZMutableArray::array();
}

ZMutableAttributedString::~ZMutableAttributedString() = default;

ZRef<ZMutableAttributedString> ZMutableAttributedString::attributedString() {
    ZRef<ZMutableAttributedString> result(new ZMutableAttributedString);
    if (!result->m_mutableString || !result->m_attributes)
        return nullptr;
    return result;
}

ZRef<ZMutableAttributedString> ZMutableAttributedString::attributedStringWithString(const ZString* string) {
    return attributedStringWithStringAttributes(string, nullptr);
}

ZRef<ZMutableAttributedString> ZMutableAttributedString::attributedStringWithStringAttributes(
    const ZString* string, const ZDictionary* attributes) {
    ZRef<ZMutableAttributedString> result = attributedString();
    if (!result)
        return nullptr;
    result->m_mutableString->setString(string);
    if (attributes) {
        ZRef<ZMutableDictionary> copy = ZMutableDictionary::dictionaryWithDictionary(attributes);
        if (!copy || !result->insertRunAt(0, {0, result->length()}, copy.get()))
            return nullptr;
    }
    return result;
}

ZRef<ZMutableAttributedString> ZMutableAttributedString::attributedStringWithAttributedString(
    const ZAttributedString* other) {
    ZRef<ZMutableAttributedString> result = attributedString();
    if (!result)
        return nullptr;
    result->setAttributedString(other);
    if (other && result->m_runs.count() != other->runs().count())
        return nullptr;  // memory ran short
    return result;
}

void* ZMutableAttributedString::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMutableAttributedString, ZAttributedString>(this, name);
}

ZRef<ZMutableDictionary> ZMutableAttributedString::attributesAtIndex(uint64_t location, ZRange* range) const {
    ZRef<ZDictionary> attributes = ZAttributedString::attributesAtIndex(location, range);
    return ZRef<ZMutableDictionary>(ZConformsTo<ZMutableDictionary>(attributes.get()));
}

ZMutableDictionary* ZMutableAttributedString::mutableDictionaryAt(uint64_t index) const {
    return ZConformsTo<ZMutableDictionary>(m_attributes->objectAtIndexUnretained(index));
}

bool ZMutableAttributedString::insertRunAt(uint64_t index, ZRange range, ZMutableDictionary* attributes) {
    if (m_runs.insertAt(index, range).failed())
        return false;
    if (m_attributes->insertObjectAtIndex(attributes, index).failed()) {
        (void)m_runs.removeAt(index);  // index was just inserted
        return false;
    }
    return true;
}

void ZMutableAttributedString::removeRunAt(uint64_t index) {
    (void)m_runs.removeAt(index);  // index is inside the runs
    (void)m_attributes->removeObjectAtIndex(index);  // index is inside the runs
}

void ZMutableAttributedString::deleteAllRuns() {
    (void)m_runs.resize(0);  // shrinking cannot fail
    m_attributes->removeAllObjects();
}

void ZMutableAttributedString::splitRunAt(uint64_t x) {
    if (x == 0)
        return;
    uint64_t i = runIndexAtLocation(x - 1);
    if (i == ZNotFound)
        return;
    ZRange run = m_runs[i];
    if (rangeEnd(run) <= x)
        return;
    ZRef<ZMutableDictionary> copy = ZMutableDictionary::dictionaryWithDictionary(dictionaryAt(i));
    if (!copy || !insertRunAt(i + 1, {x, rangeEnd(run) - x}, copy.get()))
        return;
    m_runs[i].length = x - run.location;
}

void ZMutableAttributedString::shiftRuns(uint64_t x, int64_t delta) {
    uint64_t first = runIndexAround(x, -1);
    if (first == ZNotFound)
        return;
    for (uint64_t i = first; i < m_runs.count(); ++i) {
        ZRange& run = m_runs[i];
        if (delta >= 0) {
            run.location += static_cast<uint64_t>(delta);
        } else {
            uint64_t down = static_cast<uint64_t>(-(delta + 1)) + 1;
            run.location = run.location >= down ? run.location - down : 0;
        }
    }
}

void ZMutableAttributedString::fillGaps(ZRange range, ZMutableDictionary* attributes) {
    uint64_t end = rangeEnd(range);
    bool givenUsed = false;
    uint64_t c = range.location;
    while (c < end) {
        uint64_t i = runIndexAtLocation(c);
        if (i != ZNotFound) {
            c = rangeEnd(m_runs[i]);
            continue;
        }
        uint64_t next = firstRunStartingAfter(m_runs, c);
        uint64_t stop = next < m_runs.count() ? std::min(m_runs[next].location, end) : end;
        // Every run owns its dictionary: the one given goes to the first gap
        // only.
        ZRef<ZMutableDictionary> owned;
        if (attributes && !givenUsed) {
            owned.reset(attributes);
            givenUsed = true;
        } else if (attributes) {
            owned = ZMutableDictionary::dictionaryWithDictionary(attributes);
        } else {
            owned = ZMutableDictionary::dictionary();
        }
        if (!owned || !insertRunAt(next, {c, stop - c}, owned.get()))
            return;
        c = stop;
    }
}

void ZMutableAttributedString::removeEmptyRuns() {
    for (uint64_t i = m_runs.count(); i-- > 0;) {
        if (dictionaryAt(i)->count() == 0)
            removeRunAt(i);
    }
}

void ZMutableAttributedString::mergeRuns() {
    if (m_runs.count() < 2)
        return;
    bool merged;
    do {
        merged = false;
        for (uint64_t i = 1; i < m_runs.count();) {
            if (rangeEnd(m_runs[i - 1]) == m_runs[i].location && dictionaryAt(i - 1)->isEqual(dictionaryAt(i))) {
                m_runs[i - 1].length += m_runs[i].length;
                removeRunAt(i);
                merged = true;
            } else {
                ++i;
            }
        }
    } while (merged);
}

void ZMutableAttributedString::deleteRuns(ZRange range) {
    splitRunAt(range.location);
    splitRunAt(rangeEnd(range));
    if (range.length > 0) {
        // After the two splits every run lies inside the range or outside it.
        const ZRange* p = std::partition_point(m_runs.begin(), m_runs.end(),
                                               [&](const ZRange& r) { return r.location < range.location; });
        uint64_t i = static_cast<uint64_t>(p - m_runs.begin());
        while (i < m_runs.count() && rangeEnd(m_runs[i]) <= rangeEnd(range))
            removeRunAt(i);
    }
    shiftRuns(range.location, -static_cast<int64_t>(range.length));
    mergeRuns();
}

void ZMutableAttributedString::insertRun(ZRange range, const ZDictionary* attributes) {
    splitRunAt(range.location);
    shiftRuns(range.location, static_cast<int64_t>(range.length));
    ZRef<ZMutableDictionary> copy = attributes ? ZMutableDictionary::dictionaryWithDictionary(attributes)
                                               : ZMutableDictionary::dictionary();
    if (copy)
        fillGaps(range, copy.get());
}

void ZMutableAttributedString::replaceCharactersInRange(ZRange range, const ZString* string) {
    ZRange r = clipToText(range);
    // Replacing with our own text: take it as it is before the change.
    ZRef<ZString> replacement(const_cast<ZString*>(string));
    if (string == m_string.get())
        replacement.reset(ZConformsTo<ZString>(m_string->copy().get()));
    uint64_t n = replacement ? replacement->length() : 0;
    deleteRuns(r);
    if (n > 0) {
        ZRef<ZMutableDictionary> empty = ZMutableDictionary::dictionary();
        insertRun({r.location, n}, empty.get());
    }
    m_mutableString->replaceCharactersInRange(r, replacement.get());
}

void ZMutableAttributedString::deleteCharactersInRange(ZRange range) {
    ZRange r = clipToText(range);
    m_mutableString->deleteCharactersInRange(r);
    deleteRuns(r);
    removeEmptyRuns();
    mergeRuns();
}

bool ZMutableAttributedString::snapshot(const ZAttributedString* other, Source& out) {
    if (!other)
        return true;
    ZRef<ZString> text = other->string();
    if (text) {
        out.text.reset(ZConformsTo<ZString>(text->copy().get()));
        if (!out.text)
            return false;
    }
    ZRef<ZArray> attributes = other->attributes();
    for (uint64_t i = 0; i < other->runs().count(); ++i) {
        ZDictionary* dictionary = ZConformsTo<ZDictionary>(attributes->objectAtIndexUnretained(i));
        ZRef<ZMutableDictionary> copy = ZMutableDictionary::dictionaryWithDictionary(dictionary);
        if (!copy)
            return false;
        out.runs.push_back(other->runs()[i]);
        out.attributes.push_back(copy);
    }
    return true;
}

void ZMutableAttributedString::insertSnapshot(const Source& source, uint64_t location) {
    uint64_t x = std::min(location, length());
    uint64_t n = source.text ? source.text->length() : 0;
    splitRunAt(x);
    shiftRuns(x, static_cast<int64_t>(n));
    m_mutableString->insertString(source.text.get(), x);
    uint64_t at = runIndexAround(x, -1);
    if (at == ZNotFound)
        at = m_runs.count();
    for (size_t i = 0; i < source.runs.size(); ++i) {
        const ZRange& run = source.runs[i];
        if (run.length == 0 || rangeEnd(run) > n)
            continue;  // holds no character of the text
        if (insertRunAt(at, {run.location + x, run.length}, source.attributes[i].get()))
            ++at;
    }
    mergeRuns();
}

void ZMutableAttributedString::insertAttributedString(const ZAttributedString* other, uint64_t location) {
    Source source;
    if (!other || !snapshot(other, source))
        return;
    insertSnapshot(source, location);
}

void ZMutableAttributedString::appendAttributedString(const ZAttributedString* other) {
    insertAttributedString(other, length());
}

void ZMutableAttributedString::replaceCharactersInRangeWithAttributedString(ZRange range,
                                                                            const ZAttributedString* other) {
    // The source is taken before the deletion, which may change it.
    Source source;
    if (!snapshot(other, source))
        return;
    ZRange r = clipToText(range);
    deleteCharactersInRange(r);
    insertSnapshot(source, r.location);
}

void ZMutableAttributedString::setAttributes(const ZDictionary* attributes, ZRange range) {
    ZRef<ZDictionary> held(const_cast<ZDictionary*>(attributes));  // may be one of our runs' own
    ZRange r = clipToText(range);
    deleteRuns(r);
    removeEmptyRuns();
    insertRun(r, attributes);
    mergeRuns();
}

void ZMutableAttributedString::addAttributes(const ZDictionary* attributes, ZRange range) {
    if (!attributes)
        return;
    ZRef<ZDictionary> held(const_cast<ZDictionary*>(attributes));
    ZRange r = clipToText(range);
    splitRunAt(r.location);
    splitRunAt(rangeEnd(r));
    fillGaps(r, nullptr);
    for (uint64_t i = firstRunEndingAfter(m_runs, r.location);
         i < m_runs.count() && m_runs[i].location < rangeEnd(r); ++i)
        (void)mutableDictionaryAt(i)->addEntriesFromDictionary(attributes);  // fails only when memory is short
    mergeRuns();
}

void ZMutableAttributedString::addAttribute(MObject* key, MObject* value, ZRange range) {
    if (!key || !value)
        return;
    ZRef<ZDictionary> attributes = ZDictionary::dictionaryWithObjectForKey(value, key);
    if (attributes)
        addAttributes(attributes.get(), range);
}

void ZMutableAttributedString::removeAttribute(const MObject* key, ZRange range) {
    ZRange r = clipToText(range);
    splitRunAt(r.location);
    splitRunAt(rangeEnd(r));
    fillGaps(r, nullptr);
    for (uint64_t i = firstRunEndingAfter(m_runs, r.location);
         i < m_runs.count() && m_runs[i].location < rangeEnd(r); ++i)
        mutableDictionaryAt(i)->removeObjectForKey(key);
    removeEmptyRuns();
    mergeRuns();
}

void ZMutableAttributedString::setAttributedString(const ZAttributedString* other) {
    if (other == this)
        return;
    Source source;
    if (!snapshot(other, source))
        return;
    m_mutableString->setString(source.text.get());
    deleteAllRuns();
    for (size_t i = 0; i < source.runs.size(); ++i) {
        if (!insertRunAt(m_runs.count(), source.runs[i], source.attributes[i].get()))
            return;
    }
}

// ---- ZAttributedStringEnumerator --------------------------------------------

ZAttributedStringEnumerator::~ZAttributedStringEnumerator() = default;

void* ZAttributedStringEnumerator::conformsTo(ZClassName name) {
    if (name == ZAttributedStringEnumerator::kClassName)
        return static_cast<ZAttributedStringEnumerator*>(this);
    if (name == ZEnumerator::kClassName)
        return static_cast<ZEnumerator*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZObject> ZAttributedStringEnumerator::nextObject() {
    if (m_index >= m_string->runs().count())
        return nullptr;
    ZRef<ZArray> attributes = m_string->attributes();
    return attributes->objectAtIndex(m_index++);
}

ZRange ZAttributedStringEnumerator::lastRunRange() const {
    const ZRangeVector& runs = m_string->runs();
    if (m_index == 0 || m_index > runs.count())
        return {ZNotFound, 0};
    return runs[m_index - 1];
}

// ZAttributedString: a string whose stretches carry attributes. The runs are
// ZRange records of the text, sorted and disjoint, each with a dictionary of
// attributes at the same index of the attributes array; characters in no run
// have no attributes. ZMutableAttributedString edits the text and the
// attributes while keeping the runs consistent: each of its runs owns its own
// ZMutableDictionary, and after an edit two touching runs never hold equal
// dictionaries (they are merged), except after replaceCharactersInRange,
// whose new run keeps its empty dictionary unmerged.
//
// Ranges and locations given to the operations are clipped to the text; a
// location in no run finds no attributes.
//
// Threads: no locks; an attributed string is used by one thread at a time
// while it changes.
#pragma once

#include <cstdint>

#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Collections/ZRangeVector.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"

class ZArray;
class ZAttributedStringEnumerator;
class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZMutableString;
class ZString;

class ZAttributedString : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Factories: a new attributed string, or null when memory is short.
    // No string, no runs, no attributes array.
    static ZRef<ZAttributedString> attributedString();
    // The string itself (retained) without runs.
    static ZRef<ZAttributedString> attributedStringWithString(ZString* string);
    // The string with one run {0, length} holding the dictionary itself; a
    // null dictionary gives no run.
    static ZRef<ZAttributedString> attributedStringWithStringAttributes(ZString* string, ZDictionary* attributes);
    // other's text (the same object when other is immutable, else a copy),
    // copies of its dictionaries and its runs. Null gives an empty one.
    static ZRef<ZAttributedString> attributedStringWithAttributedString(const ZAttributedString* other);
    // other's text in the range, with the parts of its runs inside the range
    // moved back by the range's location, each with a copy of its dictionary.
    static ZRef<ZAttributedString> attributedStringWithAttributedStringRange(const ZAttributedString* other,
                                                                           ZRange range);

    // Equal: other is an attributed string with an equal text, equal
    // attributes arrays and identical runs.
    bool isEqual(const ZObject* other) const override;
    // The attributes array's hash XOR the text's hash.
    uint64_t hash() const override;
    // The text with each run written as "<r loc:len key:value ...>text</r>",
    // then "[" and "loc:len " for every run, then "]".
    ZRef<ZString> description() const override;
    // A new immutable attributed string equal to this one.
    ZRef<ZObject> copy() const override;
    // A new ZMutableAttributedString equal to this one.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    // The text, retained (null for one made without a string).
    ZRef<ZString> string() const;
    // The text's length in UTF-16 units.
    uint64_t length() const;
    // The run containing the location, or ZNotFound.
    uint64_t runIndexAtLocation(uint64_t location) const;
    // direction < 0: the run containing x, else the first run that starts
    // after x. direction > 0: the run containing x, else the last run that
    // ends at or before x. ZNotFound when there is none, and for direction 0.
    uint64_t runIndexAround(uint64_t x, int direction) const;
    // The dictionary of the run containing the location, retained, and its
    // range in range (when not null); null (range untouched) outside every
    // run.
    ZRef<ZDictionary> attributesAtIndex(uint64_t location, ZRange* range) const;
    // A new immutable attributed string of the range.
    ZRef<ZAttributedString> attributedSubstringFromRange(ZRange range) const;
    // A new enumerator of the runs' dictionaries, at the first run.
    ZRef<ZAttributedStringEnumerator> runEnumerator() const;
    const ZRangeVector& runs() const { return m_runs; }
    // The attributes array (dictionary of run i at index i), retained.
    ZRef<ZArray> attributes() const;

protected:
    ZAttributedString();
    ~ZAttributedString() override;

    // The dictionary of run i, not retained.
    ZDictionary* dictionaryAt(uint64_t index) const;
    // Clips a range to the text.
    ZRange clipToText(ZRange range) const;

    ZRangeVector m_runs{ZRangeVector::kZRangeVectorExact};
    ZRef<ZMutableArray> m_attributes;  // one dictionary per run
    ZRef<ZString> m_string;            // the text
};

class ZMutableAttributedString : public ZAttributedString {
    Z_DECLARE_CLASS();

public:
    // A new empty text without runs.
    static ZRef<ZMutableAttributedString> attributedString();
    // A mutable copy of the string (null: empty), no runs.
    static ZRef<ZMutableAttributedString> attributedStringWithString(const ZString* string);
    // A mutable copy of the string with one run {0, length} holding a mutable
    // copy of the dictionary (a null dictionary gives no run).
    static ZRef<ZMutableAttributedString> attributedStringWithStringAttributes(const ZString* string,
                                                                              const ZDictionary* attributes);
    // Mutable copies of other's text and dictionaries, and its runs.
    static ZRef<ZMutableAttributedString> attributedStringWithAttributedString(const ZAttributedString* other);

    void* conformsTo(ZClassName name) override;

    // The text, changeable (the same object string() answers).
    ZMutableString* mutableString() const { return m_mutableString.get(); }
    // The run's own mutable dictionary, retained, or null outside every run.
    ZRef<ZMutableDictionary> attributesAtIndex(uint64_t location, ZRange* range) const;

    // Replaces the text of the range; the new text gets one run with an empty
    // dictionary (none when the new text is empty).
    void replaceCharactersInRange(ZRange range, const ZString* string);
    // Deletes the text of the range and its runs; later runs move back.
    void deleteCharactersInRange(ZRange range);
    // Inserts other's text and runs at the location.
    void insertAttributedString(const ZAttributedString* other, uint64_t location);
    void appendAttributedString(const ZAttributedString* other);
    void replaceCharactersInRangeWithAttributedString(ZRange range, const ZAttributedString* other);
    // The range gets exactly the given attributes (null: none).
    void setAttributes(const ZDictionary* attributes, ZRange range);
    // The dictionary's entries are added to every part of the range; equal
    // keys take the new values.
    void addAttributes(const ZDictionary* attributes, ZRange range);
    void addAttribute(MObject* key, MObject* value, ZRange range);
    // The key is removed from every part of the range; runs left without
    // attributes go.
    void removeAttribute(const MObject* key, ZRange range);
    // Replaces everything by mutable copies of other's text and dictionaries
    // and its runs.
    void setAttributedString(const ZAttributedString* other);

protected:
    ZMutableAttributedString();
    ~ZMutableAttributedString() override;

private:
    // Run primitives the edits are built from. Alone they may leave touching
    // runs with equal dictionaries; the edits merge afterwards.
    // Cuts the run that contains x - 1 and continues past x into two at x.
    void splitRunAt(uint64_t x);
    // Moves every run from runIndexAround(x, -1) on by delta.
    void shiftRuns(uint64_t x, int64_t delta);
    // Gives each stretch of the range that lies in no run a run of its own:
    // the first gets the dictionary given (when not null), the others a copy
    // of it or a new empty dictionary.
    void fillGaps(ZRange range, ZMutableDictionary* attributes);
    // Removes every run whose dictionary has no entry.
    void removeEmptyRuns();
    // Joins touching runs with equal dictionaries until none is left.
    void mergeRuns();

    // What an insertion needs of its source, taken before anything changes
    // (the source may be this string).
    struct Source;
    static bool snapshot(const ZAttributedString* other, Source& out);
    void insertSnapshot(const Source& source, uint64_t location);

    bool insertRunAt(uint64_t index, ZRange range, ZMutableDictionary* attributes);
    void removeRunAt(uint64_t index);
    ZMutableDictionary* mutableDictionaryAt(uint64_t index) const;
    void deleteRuns(ZRange range);
    void insertRun(ZRange range, const ZDictionary* attributes);
    void deleteAllRuns();

    ZRef<ZMutableString> m_mutableString;  // the same object as m_string
};

// Walks the runs of an attributed string in order, answering each run's
// dictionary. It reads the runs each time it is asked, so it sees changes
// made meanwhile, and keeps the attributed string alive.
class ZAttributedStringEnumerator : public ZObject, public ZEnumerator {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    // The next run's dictionary, retained, or null after the last run.
    ZRef<ZObject> nextObject() override;
    // The index of the next run.
    uint64_t index() const { return m_index; }
    // The range of the run answered last, or {ZNotFound, 0} before the first.
    ZRange lastRunRange() const;

protected:
    ~ZAttributedStringEnumerator() override;

private:
    friend class ZAttributedString;
    explicit ZAttributedStringEnumerator(const ZAttributedString* string) : m_string(string) {}

    ZRef<const ZAttributedString> m_string;
    uint64_t m_index = 0;
};

// TLClipboard: a snapshot of clipboard contents: typed representations, each
// named by a uniform type identifier ("public.png") and held in an entry
// dictionary whose "data" is the representation's bytes. A type whose entry
// has no "data" is promised: it can be delivered later on request.
//
// Types and entries are kept in step, in insertion order; lookups by type use
// the first equal type.
//
// Threads: no lock. A snapshot is filled by one thread, then handed on.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZData;
class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

// The key of an entry's bytes.
inline constexpr char kTLClipboardDataKey[] = "data";

class TLClipboard : public ZObject {
    Z_DECLARE_CLASS();

public:
    // An empty snapshot; null only when memory is short.
    static ZRef<TLClipboard> init();

    void* conformsTo(ZClassName name) override;
    // "TLClipboard\ntypes: ..." and, when any type has data, "\ncontents: ...".
    ZRef<ZString> description() const override;

    // Empties the snapshot.
    void clear();
    // The type identifiers, in order (strings).
    ZArray* types() const;
    bool isEmpty() const;
    // True when no type has data (the snapshot is a promise).
    bool hasNoData() const;

    // Stores a new entry for the type, holding "data" when data is given:
    // appended when the type is new, else in place of the type's entry.
    ZResult setDataForType(ZString* type, ZData* data);
    // The entry of the first equal type, or null.
    ZRef<ZDictionary> entryForType(const ZString* type) const;
    // That entry's "data" when it is a data object, or null.
    ZRef<ZData> dataForType(const ZString* type) const;
    // Clears, then stores every entry of the dictionary (type -> entry
    // dictionary) in the dictionary's enumeration order, as setDataForType
    // would; keys that are not strings or values that are not dictionaries
    // are refused with kZErrInvalidArguments, leaving what was stored before
    // them. The order the entries arrived in is not kept.
    ZResult setContents(const ZDictionary* contents);

protected:
    TLClipboard() = default;
    ~TLClipboard() override;

private:
    // The index of the first type equal to the type, or -1.
    int64_t indexOfType(const ZString* type) const;

    ZRef<ZMutableArray> m_types;    // ZString, in step with m_entries
    ZRef<ZMutableArray> m_entries;  // ZMutableDictionary, one per type
};

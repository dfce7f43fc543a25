// TLKeyStrings: the user-visible texts of result codes and the display names
// of the keys of stored connection settings, both translated through the
// shared localizer (the English text when a translation is missing).
//
// The display-name table is built once, when the shared instance is first
// asked for; the registry keeps that instance until it shuts down.
//
// Any thread: the table is only read after construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZMutableDictionary;
class ZString;

class TLKeyStrings : public ZObject {
    Z_DECLARE_CLASS();

public:
    // One row of the display-name table: setting key, English text and the
    // note for translators.
    struct Row {
        const char* key;
        const char* text;
        const char* comment;
    };

    static ZRef<ZObject> create();
    // The process's instance (made on first call), or null after the
    // registry has shut down.
    static ZRef<TLKeyStrings> sharedKeyStrings();

    void* conformsTo(ZClassName name) override;

    // The display name of the key; the key itself when the table has no
    // text for it (null for a null key).
    static ZRef<ZString> displayNameForKey(const ZString* key);
    // The description of a result code; the detail stands in for (or
    // completes) the text of the codes that take one. Null only for -2003
    // without a detail.
    static ZRef<ZString> errorDescription(int32_t code, const ZString* detail);

    // The table's rows in order, and their count.
    static const Row* rows(size_t& count);

    // The instance's lookup (displayNameForKey asks the shared instance).
    ZRef<ZString> displayName(const ZString* key) const;

protected:
    TLKeyStrings();
    ~TLKeyStrings() override;

private:
    ZRef<ZMutableDictionary> m_names;  // setting key -> display name; written only by the constructor
};

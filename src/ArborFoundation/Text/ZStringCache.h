// The literal cache behind ZString::constant: one string per literal address.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZRef.h"

class ZString;

// One per process, made on first use and kept for the life of the process.
// Any thread: one lock guards lookups and insertions.
class ZStringCache {
public:
    static ZStringCache& shared();

    // The string for the literal at that address, made on the first call for
    // the address and the same object ever after. Addresses are compared, not
    // texts. A literal that is not valid UTF-8 is read as Latin-1 (one unit per
    // byte) so that no text is lost and no caller receives null; a null
    // literal gives a new empty string that is not cached.
    ZRef<ZString> lookup(const char* literal);

    // For tests: the number of cached literals, and whether the address table
    // is in strictly increasing order.
    uint64_t count();
    bool isSorted();

private:
    ZStringCache();
    ~ZStringCache() = delete;
    struct Table;
    Table* m_table;
};

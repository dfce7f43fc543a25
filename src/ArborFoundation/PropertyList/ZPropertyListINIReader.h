// ZPropertyListINIReader: parses INI property-list text (see
// ZPropertyListINI.h) into a mutable dictionary. Log tag "ZPropertyListINI".
//
// One reader belongs to one thread at a time.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZMutableDictionary;
struct ZPropertyListINIError;

class ZPropertyListINIReader : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A reader of the data (retained; may be null), or null when memory is
    // short.
    static ZRef<ZPropertyListINIReader> readerWithData(const ZData* data);

    void* conformsTo(ZClassName name) override;

    // Parses the data into the result dictionary, which is made on the first
    // parse and emptied before each. kZOK; kZErrFail for empty data, data
    // that is not UTF-8 (error line -1) or a line that is not an entry (the
    // error holds its number and trimmed text; the result keeps the entries
    // before it). Each failure logs one line. error may be null.
    ZResult parse(ZPropertyListINIError* error);

    // The entries of the last parse (null before the first).
    ZMutableDictionary* result() const { return m_result.get(); }

protected:
    ZPropertyListINIReader();
    ~ZPropertyListINIReader() override;

private:
    ZRef<ZMutableDictionary> m_result;  // made by the first parse
    ZRef<const ZData> m_data;           // the text to parse
};

// ZPropertyListINI: a flat property list as human-editable text, the form of
// the settings export and import ("tlasettings" files). One line per entry,
// the key, "=" and the value; lines whose text starts with ";" are comments.
// No sections, quoting, escapes or continuation lines. The text is UTF-8
// without a byte-order mark.
//
// Reading answers strings, and the shared true and false numbers for values
// that are exactly "true" and "false"; the importing side converts the rest.
// Writing turns strings, numbers, dates ("%04d-%02d-%02dT%02d:%02d:%02d",
// UTC) and flat arrays (element texts joined by ",") into text, in a chosen
// key order, with an optional header comment and per-key comments.
//
// Since the text has no escapes, an entry that would not read back as itself
// is left out with a logged reason: a key or value holding a line break (it
// would start a new line, and so inject entries), and a key that holds "=",
// is empty, starts with ";" or has whitespace at either end.
//
// No shared state: every call may run on any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZData;
class ZDictionary;
class ZMutableDictionary;
class ZString;

// Where reading failed.
struct ZPropertyListINIError {
    // The 1-based number of the failing line, counting every line (empty and
    // comment lines included); -1 when the data as a whole failed.
    int64_t line = -1;
    // The failing line, trimmed; null when the data as a whole failed.
    ZRef<ZString> text;
};

class ZPropertyListINI {
public:
    ZPropertyListINI() = delete;

    // The entries of the text, or null when it is empty, not UTF-8 or has a
    // line that is no entry, comment or blank; the error (may be null) says
    // where, and the reason is logged.
    static ZRef<ZMutableDictionary> propertyListWithData(const ZData* data, ZPropertyListINIError* error);
    // The same for the whole file; null also when it cannot be read.
    static ZRef<ZMutableDictionary> propertyListWithContentsOfFile(const ZString* path, ZPropertyListINIError* error);

    // The text of the dictionary as UTF-8 data, or null when propertyList is
    // not a dictionary. keyOrder (may be null) names the keys to write first;
    // the others follow in the dictionary's order. header (may be null) is
    // written as a comment at the top; keyComments (may be null) maps keys to
    // comments written above their entries. crlf picks "\r\n" line ends
    // instead of "\n".
    static ZRef<ZData> dataWithPropertyList(MObject* propertyList, const ZArray* keyOrder, const ZString* header,
                                            const ZDictionary* keyComments, bool crlf);
    // Writes that text with the default file manager's createFileAtPath and
    // answers its result; -1 when propertyList is not a dictionary (the file
    // is not touched).
    static ZResult writeToFile(MObject* propertyList, const ZArray* keyOrder, const ZString* header,
                               const ZDictionary* keyComments, bool crlf, const ZString* path);
};

// ZLocalizedStringsLoader: reads one strings table from an input stream into
// a dictionary of key and value strings.
//
// The table is UTF-16 text. The first two bytes FF FE mark little-endian,
// FE FF big-endian (both marks are skipped); without a mark the text is
// little-endian and those bytes are its first unit. Outside strings and
// comments only tab, line feed, carriage return, space, "=" and ";" (all
// ignored), a comment "/* ... */" and a string in double quotes may appear.
// Inside a comment a "*" must be followed by "/". Inside a string a
// backslash stands for the unit after it, except that backslash and "n" is a
// line feed. Strings pair up as key and value in the order they appear; a
// comment between a key and its value drops the key. A later pair with an
// equal key replaces the earlier value; a key without a value at the end is
// dropped.
//
// A loader is used once, by one thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZInputStream;
class ZMutableDictionary;

class ZLocalizedStringsLoader : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum State : int32_t {
        kStateNotRun = 0,
        kStateFinished = 2,
        kStateFailed = 3,
    };

    // A loader reading the table from the stream (retained); null for a
    // null stream or when memory is short.
    static ZRef<ZLocalizedStringsLoader> loaderWithStream(ZInputStream* stream);

    void* conformsTo(ZClassName name) override;

    // Reads the table to its end and stores every pair in the dictionary.
    // kZOK when the whole table was read (its pair count is logged);
    // kZErrFail when the table is invalid, ends inside a string or a comment,
    // or cannot be read. The pairs stored before an error stay. A second call
    // answers the first call's result again.
    ZResult load(ZMutableDictionary* dictionary);

    State state() const { return m_state; }

protected:
    explicit ZLocalizedStringsLoader(ZInputStream* stream);
    ~ZLocalizedStringsLoader() override;

private:
    ZResult parse(ZMutableDictionary* dictionary, int64_t* pairCount);

    State m_state = kStateNotRun;
    ZRef<ZInputStream> m_stream;  // the table's bytes
};

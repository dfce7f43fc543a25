// ZPropertyList: the reader of "bplist00" binary property lists and the
// convenience calls that write lists to data, streams and files and read
// them back. Writing goes through ZPropertyListWriter.
//
// Reading answers a graph of ZDictionary, ZArray, ZSet, ZString, ZNumber,
// ZDate and ZData objects. Integers of 1, 2 and 4 bytes come back through the
// unsigned 32-bit factory, 8-byte ones through the signed 64-bit factory and
// 16-byte ones through the unsigned 64-bit factory (which narrow as usual),
// so values survive writing and reading, number types do not.
//
// The reader checks every count, offset and reference against the buffer and
// answers null for anything malformed, never reading outside the bytes given.
// It refuses reference cycles and containers nested deeper than the writer
// writes (along any path). An object referenced more than once is built once
// and shared: the graph read is never changed, so time and memory stay
// proportional to the input. The exception is what lies under set members
// and dictionary keys: hashing and comparing those walk every path, so a
// container referenced there is built anew for each reference, and a budget
// of references followed, proportional to the input, keeps a small list from
// turning into a huge graph there.
//
// A short 8-bit string may be the very object an earlier list read on the
// same thread answered for the same bytes: strings are immutable, and the
// keys and names of messages repeat from one message to the next.
//
// No state shared between threads: every call may run on any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZMutableData;
class ZOutputStream;
class ZString;

// References a list may follow per byte of input, and the floor that small
// lists may always follow. A list holds at most one reference per byte, so
// only containers built anew under set members and dictionary keys can reach
// the budget.
inline constexpr uint64_t kZPropertyListObjectsPerByte = 4;
inline constexpr uint64_t kZPropertyListMinimumObjectBudget = 4096;

class ZPropertyList {
public:
    ZPropertyList() = delete;

    // Writing. Every call makes a new writer.

    // A new data holding the list, or null when writing failed.
    static ZRef<ZMutableData> dataWithPropertyList(MObject* root, bool unique);
    // The same with unique on: the form the whole system uses.
    static ZRef<ZMutableData> binaryDataWithPropertyList(MObject* root);
    // Appends the list (unique on) to the data's end; its offsets count from
    // the list's own first byte. On failure the bytes written so far stay
    // appended.
    static ZResult appendToData(MObject* root, ZMutableData* data);
    static ZResult writeToStream(MObject* root, ZOutputStream* stream, bool unique);
    // Writes the list to a new file beside path and renames it over path, so
    // path holds either its old contents or the whole new list. kZErrFail
    // when the file cannot be made, else the writer's or the file's failure.
    static ZResult writeToFile(MObject* root, const ZString* path, bool unique);
    static ZResult writeToFileUnique(MObject* root, const ZString* path);

    // Reading: the top object, or null for a list that cannot be parsed (or
    // whose top object is the null object).
    static ZRef<ZObject> propertyListWithBytes(const void* bytes, uint64_t length);
    // The same, except that data objects of kKeptDataLength bytes and more
    // are not copied: they refer to their bytes where they lie and retain
    // keeper, which must keep the bytes valid and unchanged while retained.
    // Null keeper: as above.
    static ZRef<ZObject> propertyListWithBytes(const void* bytes, uint64_t length, ZObject* keeper);
    static constexpr uint64_t kKeptDataLength = 8192;
    static ZRef<ZObject> propertyListWithData(const ZData* data);
    // Reads the whole file; null when it cannot be read or parsed.
    static ZRef<ZObject> propertyListWithContentsOfFile(const ZString* path);
};

// ZPropertyListWriter: writes a graph of dictionaries, arrays, sets,
// strings, numbers, dates and data as one "bplist00" binary property list to
// an output stream.
//
// Objects are numbered depth-first, a container before its contents, so the
// root is object 0. With unique on, equal strings, numbers, dates and data
// are written once and every reference goes to that one object; equal
// containers always share the number of the last one flattened (the earlier
// ones are still written, unreferenced). A container reached by several
// references is flattened and written once, so a graph that shares its
// parts costs time and bytes in proportion to its distinct objects; only
// under set members and dictionary keys, which the reader builds anew for
// each reference, is it written again for each.
//
// One writer writes one list at a time; it belongs to one thread. The graph
// must not change while it is written (it is walked twice). Graphs that
// contain themselves, or that nest deeper than the reader accepts along any
// path, are refused before anything but the header is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMutableData;
class ZOutputStream;

class ZPropertyListWriter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A writer over the stream (retained); null when memory is short.
    static ZRef<ZPropertyListWriter> writerWithStream(ZOutputStream* stream);

    void* conformsTo(ZClassName name) override;

    // Writes from now on to the stream (retained; the previous one released).
    void initWithStream(ZOutputStream* stream);

    // Writes one complete list whose top object is root (borrowed). A null
    // root is written as the single null object. kZOK; the stream's failure;
    // kZErrFail for an object of an unsupported class (after printing
    // "ZPropertyListWriter: unsupported data type %s"); kZErrInvalidArguments
    // for a graph that contains itself or nests too deeply; kZErrOverflow
    // when the list would reach 2^31 bytes. What was written before a failure
    // stays in the stream.
    ZResult writePropertyList(MObject* root, bool unique);
    // The same list appended to the data's end, without a writer or a stream
    // object: the path of every framed message. kZErrInvalidArguments for a
    // null data, else as writePropertyList, with the data's failure for the
    // stream's.
    static ZResult appendPropertyListToData(MObject* root, bool unique, ZMutableData* data);
    // A data object's payload that the list holds but the data does not:
    // its length bytes belong at offset of the data, before the byte found
    // there now.
    struct Reference {
        size_t offset;
        const void* bytes;
        size_t length;
    };
    // The same, except that data payloads of 2 KiB and more are not copied:
    // each is recorded in references (cleared first), in order of offset,
    // and the list is the data with every payload put in at its offset. The
    // references point into the root's objects, so they serve while the
    // graph lives unchanged (a writer sends them without copying them).
    static ZResult appendPropertyListToData(MObject* root, bool unique, ZMutableData* data,
                                            std::vector<Reference>& references);

protected:
    ZPropertyListWriter();
    ~ZPropertyListWriter() override;

private:
    struct State;  // the flattening, index map and output buffer of one list

    // Writes the list to the stream or the data (one of them null) with the
    // thread's state.
    static ZResult writeWithState(ZOutputStream* stream, ZMutableData* data, MObject* root, bool unique,
                                  std::vector<Reference>* references);

    ZRef<ZOutputStream> m_stream;  // where lists go
};

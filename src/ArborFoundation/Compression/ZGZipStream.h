// ZGZipStream: an output stream that deflates what is written to it into a
// destination stream, in the framing of its mode (ZZLibHelper.h), at level 9
// unless told otherwise.
//
// Without sync flush, the first flush finishes the deflate stream (the zlib
// or gzip trailer is written then) and the stream takes nothing more: later
// writes fail with kZErrZlib and later flushes write nothing. With sync
// flush, each flush hands the destination everything written so far, ending
// on a byte boundary, and the stream stays open.
//
// Compressed bytes go to the destination in pieces of at most 128 bytes, one
// destination write per deflate step, made without the stream's lock.
//
// Threads: one writer at a time; the setters and cancel from any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Streams/ZOutputStream.h"

class ZZLibHelper;

class ZGZipStream : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    // A stream for the mode with level 9, no sync flush and no destination;
    // null when memory is short.
    static ZRef<ZGZipStream> initWithMode(int32_t mode);

    // "ZGZipStream", then the ZOutputStream answers.
    void* conformsTo(ZClassName name) override;

    // Replaces the destination (retained; the previous one released). kZOK.
    ZResult setOutputStream(ZOutputStream* stream);
    // Whether flush keeps the stream open (see above). kZOK.
    ZResult setSyncFlush(bool isSyncFlush);
    // zlib's level 0-9 (-1: zlib's default). Takes effect only before the
    // first write or flush, when the deflate state is made; a level zlib
    // refuses makes every later write and flush fail with kZErrZlib. kZOK.
    ZResult setCompressionLevel(int32_t level);

    // Deflates the bytes and writes what deflate hands out to the
    // destination. A length of 0 answers kZErrFail and writes nothing.
    // kZOK; kZErrNotReady without a destination; kZErrZlib once the stream
    // has been finished (or the deflate state could not be made); the
    // destination's failure unchanged (the bytes are then lost to the
    // stream, which cannot be continued).
    ZResult write(const void* bytes, uint64_t length) override;
    // Hands everything written so far to the destination: with sync flush as
    // a sync point, otherwise by finishing the stream. kZOK (also when there
    // was nothing more to write); kZErrNotReady without a destination; the
    // deflater's or the destination's failure.
    virtual ZResult flush();

protected:
    ZGZipStream();
    ~ZGZipStream() override;

private:
    // All guarded by m_lock.
    int32_t m_mode = 0;
    ZRef<ZOutputStream> m_destination;
    ZRef<ZZLibHelper> m_zlib;
    int32_t m_level = 9;
    bool m_isSyncFlush = false;
};

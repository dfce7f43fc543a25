// ZZLibHelper: deflate compression through zlib in three framings, chosen by
// a mode number: kZZLibModeRaw (raw deflate), kZZLibModeZlib (zlib header and
// Adler-32 trailer), kZZLibModeGzip (gzip header and CRC-32 trailer). Any mode
// other than raw and gzip is taken as zlib.
//
// An instance holds one inflate and one deflate state, each made on its first
// use and ended when the helper is destroyed; there is no reset, so one helper
// serves one stream in each direction. zlib's answers become result codes:
// Z_OK 0, Z_STREAM_END kZErrEOF, Z_BUF_ERROR kZErrZlibBuffer (no progress was
// possible), anything else kZErrZlib.
//
// No lock: an instance belongs to one stream (and thread) at a time. The
// class operations may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZMutableData;

// The framing of deflate data.
enum : int32_t {
    kZZLibModeRaw = 0,
    kZZLibModeZlib = 1,
    kZZLibModeGzip = 2,
};

// The flush values of compressBufferPart (zlib's own numbers).
enum : int32_t {
    kZZLibNoFlush = 0,
    kZZLibSyncFlush = 2,
    kZZLibFinish = 4,
};

// The compression level streams use unless told otherwise.
inline constexpr int32_t kZZLibDefaultLevel = 9;

class ZZLibHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A helper with neither state made yet; null when memory is short.
    static ZRef<ZZLibHelper> create();

    void* conformsTo(ZClassName name) override;

    // One inflate step. The first call makes the inflate state for the mode
    // (kZErrZlib and a log line when that fails; the next call tries again).
    // Inflates from in into out with a sync flush when finish is set; both
    // pointers advance and both lengths shrink by what was consumed and
    // produced. kZOK; kZErrEOF at the end of the deflate stream;
    // kZErrZlibBuffer when no progress was possible (more input is needed);
    // kZErrZlib for corrupt data.
    ZResult decompressBufferPart(const uint8_t*& in, uint64_t& inLength, uint8_t*& out, uint64_t& outLength,
                                 bool finish, int32_t mode);
    // One deflate step with the given flush value. The first call makes the
    // deflate state for the mode and level; when that fails the answer is
    // kZErrZlib, now and for every later call. in and inLength may both be
    // null (no input); the pointers and lengths advance as above. kZOK;
    // kZErrEOF once a kZZLibFinish has written the trailer (the state then
    // accepts no more input: later steps with input fail with kZErrZlib);
    // kZErrZlibBuffer when no progress was possible; kZErrZlib otherwise.
    ZResult compressBufferPart(const uint8_t** in, uint64_t* inLength, uint8_t*& out, uint64_t& outLength,
                               int32_t flush, int32_t mode, int32_t level);
    // One inflate step in zlib framing with a sync flush, on the same inflate
    // state (made with the default window on first use). Pointers and
    // lengths advance as in decompressBufferPart. kZOK also at the end of the
    // stream; kZErrZlib for anything else, logged with the buffers' positions.
    ZResult decompressBuffer(const uint8_t*& in, uint64_t& inLength, uint8_t*& out, uint64_t& outLength);

    // The whole deflate stream in data, inflated (first gzip member only;
    // bytes after the end of the stream are ignored). Null when the stream
    // is corrupt or ends early, for a null data, or when memory is short: a
    // damaged stream never passes for a complete one.
    static ZRef<ZMutableData> decompressData(const ZData* data, int32_t mode);
    // zlib's one-call uncompress in zlib framing. destinationLength holds the
    // room on entry and the bytes written on success. kZOK; kZErrZlibBuffer
    // when the destination is too small; kZErrInvalidArguments for a null
    // buffer with a length; kZErrFail for anything else.
    static ZResult uncompressBuffer(void* destination, uint64_t& destinationLength, const void* source,
                                    uint64_t sourceLength);
    // zlib's window bits for the mode: -15 raw, 31 gzip, otherwise 15.
    static int32_t windowBitsForMode(int32_t mode);

protected:
    ZZLibHelper();
    ~ZZLibHelper() override;

private:
    struct Native;                     // the zlib states and their flags
    std::unique_ptr<Native> m_native;  // never null once created
};

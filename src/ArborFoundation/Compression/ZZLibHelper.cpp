#include "ArborFoundation/Compression/ZZLibHelper.h"

#include <zlib.h>

#include <climits>
#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"

Z_DEFINE_CLASS_NAME(ZZLibHelper);

static_assert(kZZLibNoFlush == Z_NO_FLUSH && kZZLibSyncFlush == Z_SYNC_FLUSH && kZZLibFinish == Z_FINISH,
              "flush values are zlib's");

namespace {

constexpr const char* kTag = "ZZLibHelper";
// The output step of decompressData.
constexpr uInt kDecompressStep = 64 * 1024;
constexpr int kMemoryLevel = 8;

// The most one zlib call can take of a 64-bit length.
uInt clampToUInt(uint64_t length) { return length > UINT_MAX ? UINT_MAX : static_cast<uInt>(length); }

// zlib's message for the stream, or the text of the code when it set none.
const char* messageOf(const z_stream& stream, int code) { return stream.msg ? stream.msg : zError(code); }

// The stepwise calls' mapping of zlib's answers.
ZResult resultFromZlib(int code) {
    switch (code) {
        case Z_OK:
            return kZOK;
        case Z_STREAM_END:
            return kZErrEOF;
        case Z_BUF_ERROR:
            return kZErrZlibBuffer;
        default:
            return kZErrZlib;
    }
}

// Points the stream at the buffers, at most UINT_MAX bytes each; the chunk
// sizes come back so that the caller can count what the call used.
void setBuffers(z_stream& stream, const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t outLength,
                uInt& inChunk, uInt& outChunk) {
    inChunk = clampToUInt(inLength);
    outChunk = clampToUInt(outLength);
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inChunk;
    stream.next_out = out;
    stream.avail_out = outChunk;
}

}  // namespace

struct ZZLibHelper::Native {
    z_stream inflater{};  // default allocators (zalloc, zfree, opaque null)
    bool isInflaterReady = false;
    z_stream deflater{};
    bool isDeflaterReady = false;   // deflateInit2 succeeded
    bool hasDeflaterFailed = false; // deflateInit2 failed; every step answers kZErrZlib
};

ZZLibHelper::ZZLibHelper() = default;

ZZLibHelper::~ZZLibHelper() {
    if (!m_native)
        return;
    if (m_native->isInflaterReady)
        inflateEnd(&m_native->inflater);
    if (m_native->isDeflaterReady)
        deflateEnd(&m_native->deflater);
}

ZRef<ZZLibHelper> ZZLibHelper::create() {
    ZRef<ZZLibHelper> helper(new ZZLibHelper);
    helper->m_native.reset(new Native);
    return helper;
}

void* ZZLibHelper::conformsTo(ZClassName name) { return ZConformsToChain<ZZLibHelper, ZObject>(this, name); }

int32_t ZZLibHelper::windowBitsForMode(int32_t mode) {
    switch (mode) {
        case kZZLibModeRaw:
            return -MAX_WBITS;
        case kZZLibModeGzip:
            return MAX_WBITS + 16;
        default:
            return MAX_WBITS;
    }
}

ZResult ZZLibHelper::decompressBufferPart(const uint8_t*& in, uint64_t& inLength, uint8_t*& out,
                                          uint64_t& outLength, bool finish, int32_t mode) {
    z_stream& stream = m_native->inflater;
    if (!m_native->isInflaterReady) {
        stream = z_stream{};
        int code = inflateInit2(&stream, windowBitsForMode(mode));
        if (code != Z_OK) {
            ZLog(kTag, this, kZLogInfo, "decompressBufferPart(): init error %d %s", code, messageOf(stream, code));
            return kZErrZlib;
        }
        m_native->isInflaterReady = true;
    }
    uInt inChunk = 0;
    uInt outChunk = 0;
    setBuffers(stream, in, inLength, out, outLength, inChunk, outChunk);
    int code = inflate(&stream, finish ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    const uInt used = inChunk - stream.avail_in;
    const uInt produced = outChunk - stream.avail_out;
    in += used;
    inLength -= used;
    out += produced;
    outLength -= produced;
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
        ZLog(kTag, this, kZLogInfo, "decompressBufferPart(): inflate error %d %s", code, messageOf(stream, code));
    return resultFromZlib(code);
}

ZResult ZZLibHelper::compressBufferPart(const uint8_t** in, uint64_t* inLength, uint8_t*& out, uint64_t& outLength,
                                        int32_t flush, int32_t mode, int32_t level) {
    z_stream& stream = m_native->deflater;
    if (m_native->hasDeflaterFailed)
        return kZErrZlib;
    if (!m_native->isDeflaterReady) {
        stream = z_stream{};
        int code = deflateInit2(&stream, level, Z_DEFLATED, windowBitsForMode(mode), kMemoryLevel,
                                Z_DEFAULT_STRATEGY);
        if (code != Z_OK) {
            // The state counts as made: it is not tried again.
            m_native->hasDeflaterFailed = true;
            ZLog(kTag, this, kZLogInfo, "compressBufferPart(): init error %d %s", code, messageOf(stream, code));
            return kZErrZlib;
        }
        m_native->isDeflaterReady = true;
    }
    const bool hasInput = in && inLength && *in;
    uInt inChunk = 0;
    uInt outChunk = 0;
    setBuffers(stream, hasInput ? *in : nullptr, hasInput ? *inLength : 0, out, outLength, inChunk, outChunk);
    int code = deflate(&stream, flush);
    const uInt used = inChunk - stream.avail_in;
    const uInt produced = outChunk - stream.avail_out;
    if (hasInput) {
        *in += used;
        *inLength -= used;
    }
    out += produced;
    outLength -= produced;
    switch (code) {
        case Z_OK:
            return kZOK;
        case Z_STREAM_END:
            ZLog(kTag, this, kZLogDebug, "compressBufferPart(): deflate stream finish");
            return kZErrEOF;
        case Z_BUF_ERROR:
            return kZErrZlibBuffer;
        default:
            ZLog(kTag, this, kZLogDebug, "compressBufferPart(): deflate error %d %s", code, messageOf(stream, code));
            return kZErrZlib;
    }
}

ZResult ZZLibHelper::decompressBuffer(const uint8_t*& in, uint64_t& inLength, uint8_t*& out, uint64_t& outLength) {
    z_stream& stream = m_native->inflater;
    if (!m_native->isInflaterReady) {
        stream = z_stream{};
        int code = inflateInit(&stream);
        if (code != Z_OK) {
            ZLog(kTag, this, kZLogInfo, "decompressBuffer(): init error %d %s", code, messageOf(stream, code));
            return kZErrZlib;
        }
        m_native->isInflaterReady = true;
    }
    const uint8_t* initialIn = in;
    const uint64_t initialInLength = inLength;
    const uint8_t* initialOut = out;
    const uint64_t initialOutLength = outLength;
    uInt inChunk = 0;
    uInt outChunk = 0;
    setBuffers(stream, in, inLength, out, outLength, inChunk, outChunk);
    int code = inflate(&stream, Z_SYNC_FLUSH);
    const uInt used = inChunk - stream.avail_in;
    const uInt produced = outChunk - stream.avail_out;
    in += used;
    inLength -= used;
    out += produced;
    outLength -= produced;
    if (code == Z_OK || code == Z_STREAM_END)
        return kZOK;
    ZLog(kTag, this, kZLogInfo, "decompressBuffer(): inflate error %d %s.", code, messageOf(stream, code));
    ZLog(kTag, this, kZLogInfo, "decompressBuffer(): initial src: %p %lld dst: %p %lld.", initialIn,
         static_cast<long long>(initialInLength), initialOut, static_cast<long long>(initialOutLength));
    ZLog(kTag, this, kZLogInfo, "decompressBuffer(): now in: %p %lld, out: %p %lld.", in, static_cast<long long>(inLength),
         out, static_cast<long long>(outLength));
    return kZErrZlib;
}

ZRef<ZMutableData> ZZLibHelper::decompressData(const ZData* data, int32_t mode) {
    if (!data)
        return nullptr;
    ZRef<ZMutableData> result = ZMutableData::data();
    if (!result)
        return nullptr;
    z_stream stream{};
    if (inflateInit2(&stream, windowBitsForMode(mode)) != Z_OK)
        return nullptr;
    const auto* next = static_cast<const uint8_t*>(data->bytes());
    uint64_t remaining = data->length();
    bool isComplete = false;
    for (;;) {
        // Input is handed over in pieces zlib's 32-bit counts can take.
        if (stream.avail_in == 0 && remaining > 0) {
            const uInt piece = clampToUInt(remaining);
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = piece;
            next += piece;
            remaining -= piece;
        }
        // Each step inflates straight into the end of the result.
        const size_t before = result->length();
        if (result->setLength(before + kDecompressStep).failed())
            break;
        stream.next_out = static_cast<Bytef*>(result->mutableBytes()) + before;
        stream.avail_out = kDecompressStep;
        const uInt inBefore = stream.avail_in;
        int code = inflate(&stream, remaining > 0 ? Z_NO_FLUSH : Z_FINISH);
        const uInt produced = kDecompressStep - stream.avail_out;
        (void)result->setLength(before + produced);  // shrinking cannot fail
        if (code == Z_STREAM_END) {
            isComplete = true;
            break;
        }
        // Z_BUF_ERROR only says this step could not finish; it is an end only
        // when the step made no progress at all (the input ran out early).
        if (code != Z_OK && code != Z_BUF_ERROR)
            break;
        if (produced == 0 && stream.avail_in == inBefore && remaining == 0)
            break;
    }
    inflateEnd(&stream);
    if (!isComplete)
        return nullptr;
    return result;
}

ZResult ZZLibHelper::uncompressBuffer(void* destination, uint64_t& destinationLength, const void* source,
                                      uint64_t sourceLength) {
    if ((!destination && destinationLength > 0) || (!source && sourceLength > 0))
        return kZErrInvalidArguments;
    uLongf length = destinationLength;
    int code = uncompress(static_cast<Bytef*>(destination), &length, static_cast<const Bytef*>(source), sourceLength);
    if (code == Z_OK) {
        destinationLength = length;
        return kZOK;
    }
    return code == Z_BUF_ERROR ? ZResult(kZErrZlibBuffer) : ZResult(kZErrFail);
}

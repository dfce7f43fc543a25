// Inflates arbitrary bytes in all three framings, in one call and through the
// decompressing stream; nothing may crash, hang or leak, and both ways must
// agree on whether the data is a complete deflate stream and on its bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Compression/ZGUnZipStream.h"
#include "ArborFoundation/Compression/ZZLibHelper.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"

namespace {
void discard(void*, const char*, size_t) {}

// Everything the stream delivers; null when it fails before its end.
ZRef<ZMutableData> inflateThroughStream(ZData* compressed, int32_t mode) {
    ZRef<ZGUnZipStream> stream = ZGUnZipStream::initWithStream(mode);
    ZRef<ZDataInputStream> source = ZDataInputStream::streamWithData(compressed);
    ZRef<ZMutableData> out = ZMutableData::data();
    if (!stream || !source || !out)
        return nullptr;
    if (stream->setSource(source.get()).failed())
        return nullptr;
    stream->reset(static_cast<int64_t>(compressed->length()));
    uint8_t buffer[1000];
    for (;;) {
        uint64_t n = 0;
        ZResult result = stream->read(buffer, sizeof buffer, n);
        if (result == kZErrEOF)
            return out;
        if (result.failed())
            return nullptr;
        // A read over data in memory always makes progress or ends.
        if (n == 0)
            __builtin_trap();
        if (out->appendBytes(buffer, n).failed())
            return nullptr;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    ZRef<ZData> compressed = ZData::dataWithBytes(data, size);
    for (int32_t mode : {kZZLibModeRaw, kZZLibModeZlib, kZZLibModeGzip}) {
        ZRef<ZMutableData> whole = ZZLibHelper::decompressData(compressed.get(), mode);
        ZRef<ZMutableData> streamed = inflateThroughStream(compressed.get(), mode);
        if (!whole != !streamed)
            __builtin_trap();
        if (whole && !whole->isEqual(streamed.get()))
            __builtin_trap();
    }
    return 0;
}

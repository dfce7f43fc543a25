// ZData's whole-content readers, beside the file handles and streams they
// read.
#include "ArborFoundation/Data/ZData.h"

#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Streams/ZInputStream.h"

namespace {

// Each step asks for this many bytes.
constexpr size_t kReadStep = 2048;
// A source that never ends (a device such as /dev/zero) stops here instead
// of taking all memory; the read then fails.
constexpr size_t kMaximumContentsLength = 0x7FFFFFFF;

// Reads steps through readStep(buffer, length, bytesRead) until it answers
// something other than kZOK: kZErrEOF gives the bytes gathered, any other
// answer null. readStep keeps what it delivered even when it answers kZErrEOF.
template <typename ReadStep>
ZRef<ZData> gatherUntilEnd(ReadStep readStep) {
    ZRef<ZMutableData> data = ZMutableData::data();
    if (!data)
        return nullptr;
    for (;;) {
        const size_t filled = data->length();
        if (filled >= kMaximumContentsLength)
            return nullptr;
        if (data->setLength(filled + kReadStep).failed())
            return nullptr;
        uint64_t got = 0;
        ZResult result = readStep(static_cast<uint8_t*>(data->mutableBytes()) + filled, kReadStep, got);
        if (got > kReadStep)
            got = kReadStep;
        if (data->setLength(filled + static_cast<size_t>(got)).failed())
            return nullptr;
        if (result == kZErrEOF)
            return data;
        if (result != kZOK)
            return nullptr;
    }
}

}  // namespace

ZRef<ZData> ZData::dataWithContentsOfFile(const ZString* path) {
    ZRef<ZFileHandle> handle = ZFileHandle::fileHandleForReadingAtPath(path);
    if (!handle)
        return nullptr;
    return gatherUntilEnd([&](uint8_t* buffer, size_t length, uint64_t& got) {
        return handle->read(buffer, static_cast<int32_t>(length), &got);
    });
}

ZRef<ZData> ZData::dataWithContentsOfStream(ZInputStream* stream) {
    if (!stream)
        return nullptr;
    return gatherUntilEnd([&](uint8_t* buffer, size_t length, uint64_t& got) {
        return stream->readFully(buffer, length, &got);
    });
}

#include "ArborFoundation/Text/ZTextToStream.h"

#include <cstring>
#include <new>

#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZUnicode.h"

Z_DEFINE_CLASS_NAME(ZTextToStream);

ZTextToStream::ZTextToStream(ZRef<ZOutputStream> stream) : m_stream(std::move(stream)) {}

ZTextToStream::~ZTextToStream() = default;

ZRef<ZTextToStream> ZTextToStream::create(ZRef<ZOutputStream> stream) {
    return ZRef<ZTextToStream>(new ZTextToStream(std::move(stream)));
}

void* ZTextToStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZTextToStream*>(this);
    if (name == MTextOutput::kClassName)
        return static_cast<MTextOutput*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZOutputStream> ZTextToStream::stream() const { return m_stream; }

ZResult ZTextToStream::setStream(ZRef<ZOutputStream> stream) {
    m_stream = std::move(stream);
    return kZOK;
}

ZResult ZTextToStream::writeCString(const char* cString, ZStringEncoding encoding) {
    if (!m_stream)
        return kZErrNotReady;
    if (encoding != kZStringEncodingUTF8)
        return kZErrNotImplemented;
    if (!cString)
        return kZOK;
    return m_stream->write(cString, strlen(cString));
}

ZResult ZTextToStream::writeCharacters(const ZChar* units, uint64_t count) {
    if (!m_stream)
        return kZErrNotReady;
    if (!units)
        return kZOK;
    char bytes[kChunkUnits * 3];
    while (count > 0) {
        uint64_t n = count < kChunkUnits ? count : kChunkUnits;
        // Keep a surrogate pair whole: a chunk that would end between the two
        // halves ends before the first, which starts the next chunk.
        if (n < count && n > 1 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF)
            --n;
        uint64_t consumed = 0;
        uint64_t written = 0;
        bool isComplete = ZUTF16ToUTF8(bytes, units, n, &consumed, &written, /*isUTF8=*/true);
        if (written > 0) {
            ZResult result = m_stream->write(bytes, written);
            if (result.failed())
                return result;
        }
        if (!isComplete)
            return kZErrFail;
        units += n;
        count -= n;
    }
    return kZOK;
}

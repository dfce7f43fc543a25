#include "ArborFoundation/Compression/ZGZipStream.h"

#include <cstring>
#include <new>

#include "ArborFoundation/Compression/ZZLibHelper.h"

Z_DEFINE_CLASS_NAME(ZGZipStream);

namespace {

// The output area of one deflate step.
constexpr uint64_t kAreaSize = 128;

}  // namespace

ZGZipStream::ZGZipStream() = default;

ZGZipStream::~ZGZipStream() = default;

ZRef<ZGZipStream> ZGZipStream::initWithMode(int32_t mode) {
    ZRef<ZGZipStream> stream(new ZGZipStream);
    stream->m_mode = mode;
    stream->m_level = kZZLibDefaultLevel;
    stream->m_zlib = ZZLibHelper::create();
    if (!stream->m_zlib)
        return nullptr;
    return stream;
}

void* ZGZipStream::conformsTo(ZClassName name) { return ZConformsToChain<ZGZipStream, ZOutputStream>(this, name); }

ZResult ZGZipStream::setOutputStream(ZOutputStream* stream) {
    ZRef<ZOutputStream> old;  // released after the lock is left
    Lock lock(m_lock);
    old = std::move(m_destination);
    m_destination.reset(stream);
    return kZOK;
}

ZResult ZGZipStream::setSyncFlush(bool isSyncFlush) {
    Lock lock(m_lock);
    m_isSyncFlush = isSyncFlush;
    return kZOK;
}

ZResult ZGZipStream::setCompressionLevel(int32_t level) {
    Lock lock(m_lock);
    m_level = level;
    return kZOK;
}

ZResult ZGZipStream::write(const void* bytes, uint64_t length) {
    if (length == 0)
        return kZErrFail;
    if (!bytes)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (!m_destination)
        return kZErrNotReady;
    const auto* in = static_cast<const uint8_t*>(bytes);
    uint64_t inLength = length;
    ZResult result = kZOK;
    do {
        uint8_t area[kAreaSize];
        uint8_t* out = area;
        uint64_t room = kAreaSize;
        const uint64_t inBefore = inLength;
        result = m_zlib->compressBufferPart(&in, &inLength, out, room, kZZLibNoFlush, m_mode, m_level);
        addToByteCountLocked(inBefore - inLength);
        if (result.failed())
            break;
        const uint64_t produced = kAreaSize - room;
        if (produced == 0) {
            // Deflate always takes input or hands out bytes while both have
            // room; a step that does neither would never end.
            if (inLength == inBefore)
                result = kZErrZlib;
            continue;
        }
        // The destination may block: it is written without the lock held.
        ZRef<ZOutputStream> destination = m_destination;
        lock.unlock();
        result = destination->write(area, produced);
        lock.lock();
    } while (result.ok() && inLength > 0);
    return result;
}

ZResult ZGZipStream::flush() {
    Lock lock(m_lock);
    if (!m_destination)
        return kZErrNotReady;
    const int32_t flushValue = m_isSyncFlush ? kZZLibSyncFlush : kZZLibFinish;
    ZResult result = kZOK;
    bool isFinished = false;
    do {
        uint8_t area[kAreaSize];
        uint8_t* out = area;
        uint64_t room = kAreaSize;
        ZResult step = m_zlib->compressBufferPart(nullptr, nullptr, out, room, flushValue, m_mode, m_level);
        if (step == kZErrEOF)
            isFinished = true;  // the trailer is in this step's output
        else if (step == kZErrZlibBuffer)
            break;  // nothing (more) to flush
        else if (step.failed()) {
            result = step;
            break;
        }
        const uint64_t produced = kAreaSize - room;
        if (produced == 0)
            break;
        ZRef<ZOutputStream> destination = m_destination;
        lock.unlock();
        result = destination->write(area, produced);
        lock.lock();
    } while (result.ok() && !isFinished);
    return result;
}

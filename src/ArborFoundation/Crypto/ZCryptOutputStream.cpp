#include "ArborFoundation/Crypto/ZCryptOutputStream.h"

#include <cstring>
#include <new>
#include <utility>

#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Crypto/ZCryptStreamKey.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"

Z_DEFINE_CLASS_NAME(ZCryptOutputStream);

namespace {

constexpr uint64_t kBlock = 16;
constexpr uint64_t kFrameBufferCapacity = 0x8000;

// Fills the buffer from the random stream; kZErrFail when it delivers less.
ZResult readRandom(ZRandomStream* random, uint8_t* buffer, uint64_t length) {
    if (length == 0)
        return kZOK;
    uint64_t n = 0;
    ZResult result = random->read(buffer, length, n);
    if (result.failed())
        return result;
    return n == length ? kZOK : kZErrFail;
}

}  // namespace

ZCryptOutputStream::ZCryptOutputStream() = default;

ZCryptOutputStream::~ZCryptOutputStream() = default;

ZRef<ZCryptOutputStream> ZCryptOutputStream::streamWithStream(ZOutputStream* stream) {
    if (!stream)
        return nullptr;
    ZRef<ZCryptOutputStream> crypt(new ZCryptOutputStream);
    crypt->m_stream.reset(stream);
    crypt->m_asyncWriter.reset(ZConformsTo<MOutputStreamAsyncWrite>(stream));
    crypt->m_frame = ZMutableData::dataWithCapacity(kFrameBufferCapacity);
    crypt->m_random = ZRandomStream::create();
    if (!crypt->m_frame || !crypt->m_random)
        return nullptr;
    return crypt;
}

void* ZCryptOutputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZCryptOutputStream, ZOutputStream, MOutputStreamAsyncWrite, MSubstreamInfo>(this, name);
}

ZResult ZCryptOutputStream::setKey(const ZData* key) { return ZCryptStreamReplaceKey(key, m_lock, m_cryptor); }

ZResult ZCryptOutputStream::encryptFrameLocked(const uint8_t* bytes, uint64_t n) {
    const uint64_t start = m_isFirstFrame ? kBlock : 0;
    // (n + 2) rounded up to a whole block; n <= kMaxFramePayload, so no overflow.
    const uint64_t frameLength = (n + 2 + kBlock - 1) / kBlock * kBlock;
    ZResult result = m_frame->setLength(static_cast<size_t>(start + frameLength));
    if (result.failed())
        return result;
    auto* frame = static_cast<uint8_t*>(m_frame->mutableBytes());
    if (m_isFirstFrame && (result = readRandom(m_random.get(), frame, kBlock)).failed())
        return result;
    uint8_t* header = frame + start;
    header[0] = static_cast<uint8_t>(n >> 8);
    header[1] = static_cast<uint8_t>(n);
    if (n > 0)
        std::memcpy(header + 2, bytes, static_cast<size_t>(n));
    if ((result = readRandom(m_random.get(), header + 2 + n, frameLength - 2 - n)).failed()) {
        std::memset(header, 0, static_cast<size_t>(frameLength));  // no plaintext left behind
        return result;
    }
    // One call: the chain runs from the random block through the whole frame,
    // exactly as block-by-block encryption would.
    result = m_cryptor->encrypt(frame, static_cast<int64_t>(start + frameLength), nullptr);
    if (result.failed())
        return result;
    m_isFirstFrame = false;
    return kZOK;
}

ZResult ZCryptOutputStream::write(const void* bytes, uint64_t length) {
    if (length > 0 && !bytes)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (!m_cryptor)
        return kZErrNotReady;
    const auto* next = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const uint64_t n = length < kMaxFramePayload ? length : kMaxFramePayload;
        ZResult result = encryptFrameLocked(next, n);
        if (result.failed())
            return result;
        // The underlying write may block: it runs without the lock, so that
        // cancel and setKey can come meanwhile. The frame buffer belongs to
        // this one writer until the write returns.
        ZRef<ZOutputStream> stream = m_stream;
        ZRef<ZMutableData> frame = m_frame;
        lock.unlock();
        result = stream->write(frame->bytes(), frame->length());
        lock.lock();
        if (result.failed())
            return result;
        addToByteCountLocked(n);
        next += n;
        length -= n;
    }
    return kZOK;
}

void ZCryptOutputStream::cancel() {
    Lock lock(m_lock);
    ZOutputStream::cancel();
    m_stream->cancel();
}

ZResult ZCryptOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                       ZRef<ZSelector> completion) {
    if (length > 0 && !bytes)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (!m_asyncWriter)
        return kZErrNotImplemented;
    if (!m_cryptor)
        return kZErrNotReady;
    // Nothing to send: the underlying writer still performs the completion
    // once what it holds has gone, so the caller is not left waiting.
    if (length == 0)
        return m_asyncWriter->writeAsync(runLoop, bytes, 0, std::move(completion));
    const auto* next = static_cast<const uint8_t*>(bytes);
    ZResult result = kZOK;
    while (length > 0) {
        const uint64_t n = length < kMaxFramePayload ? length : kMaxFramePayload;
        result = encryptFrameLocked(next, n);
        if (result.failed())
            return result;
        result = m_asyncWriter->writeAsync(runLoop, m_frame->bytes(), m_frame->length(), completion);
        if (result.failed())
            return result;
        addToByteCountLocked(n);
        next += n;
        length -= n;
    }
    return result;
}

void ZCryptOutputStream::cancelAsyncWrite() {
    Lock lock(m_lock);
    if (m_asyncWriter)
        m_asyncWriter->cancelAsyncWrite();
}

ZRef<ZStream> ZCryptOutputStream::substream() {
    Lock lock(m_lock);
    return ZRef<ZStream>(m_stream);
}

#include "ArborFoundation/Crypto/ZCryptOutputStream.h"

#include <algorithm>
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
    // The random bytes first: nothing of the chain moves until all are there.
    const uint64_t filler = frameLength - 2 - n;
    uint8_t random[2 * kBlock];
    if ((result = readRandom(m_random.get(), random, start + filler)).failed())
        return result;
    // The frame's plaintext is the length, the payload and the filler. The
    // blocks after the first that hold payload only are the payload's own
    // bytes as they lie, so they are encrypted from there into the frame:
    // only the first block and the last partial one are put together here.
    // The chain runs through the calls exactly as through one.
    const uint64_t wholeBlocks = (n + 2) / kBlock;  // blocks of length and payload only
    const uint64_t headLength = wholeBlocks > 0 ? kBlock : frameLength;
    uint8_t* header = frame + start;
    std::memcpy(frame, random, static_cast<size_t>(start));
    header[0] = static_cast<uint8_t>(n >> 8);
    header[1] = static_cast<uint8_t>(n);
    const uint64_t headPayload = std::min<uint64_t>(n, headLength - 2);
    if (headPayload > 0)
        std::memcpy(header + 2, bytes, static_cast<size_t>(headPayload));
    if (wholeBlocks == 0)
        std::memcpy(header + 2 + n, random + start, static_cast<size_t>(filler));
    result = m_cryptor->encrypt(frame, static_cast<int64_t>(start + headLength), nullptr);
    if (result.ok() && wholeBlocks > 1) {
        // The source stays unchanged when the output goes elsewhere.
        auto* middle = const_cast<uint8_t*>(bytes + headPayload);
        result = m_cryptor->encrypt(middle, static_cast<int64_t>((wholeBlocks - 1) * kBlock), header + kBlock);
    }
    const uint64_t tailStart = wholeBlocks * kBlock;  // in the frame's plaintext, past the length
    if (result.ok() && wholeBlocks > 0 && tailStart < frameLength) {
        const uint64_t tailPayload = n + 2 - tailStart;
        uint8_t* tail = header + tailStart;
        std::memcpy(tail, bytes + tailStart - 2, static_cast<size_t>(tailPayload));
        std::memcpy(tail + tailPayload, random + start, static_cast<size_t>(filler));
        result = m_cryptor->encrypt(tail, static_cast<int64_t>(kBlock), nullptr);
    }
    if (result.failed()) {
        std::memset(frame, 0, static_cast<size_t>(start + frameLength));  // no plaintext left behind
        return result;
    }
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

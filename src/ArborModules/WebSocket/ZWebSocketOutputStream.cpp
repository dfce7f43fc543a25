#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"

#include <cstring>

#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"

Z_DEFINE_CLASS_NAME(ZWebSocketOutputStream);

namespace {
// The first room of the frame buffer; it grows to the largest frame.
constexpr size_t kInitialFrameCapacity = 32768;
}  // namespace

ZRef<ZWebSocketOutputStream> ZWebSocketOutputStream::streamWithStream(ZOutputStream* target, bool isMasking) {
    if (!target)
        return nullptr;
    ZRef<ZRandomStream> random;
    if (isMasking) {
        random = ZRandomStream::create();
        if (!random)
            return nullptr;
    }
    return ZRef<ZWebSocketOutputStream>(new ZWebSocketOutputStream(target, isMasking, random.get()));
}

ZWebSocketOutputStream::ZWebSocketOutputStream(ZOutputStream* target, bool isMasking, ZRandomStream* random)
    : m_isMasking(isMasking), m_target(target), m_random(random) {
    m_targetAsync = ZConformsTo<MOutputStreamAsyncWrite>(m_target);
    m_frameBuffer.reserve(kInitialFrameCapacity);
}

ZWebSocketOutputStream::~ZWebSocketOutputStream() = default;

void* ZWebSocketOutputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZWebSocketOutputStream, ZOutputStream, MOutputStreamAsyncWrite>(this, name);
}

ZResult ZWebSocketOutputStream::buildFrameLocked(uint8_t opcode, const void* bytes, uint64_t length) {
    uint8_t header[14];
    size_t headerLength = 2;
    header[0] = static_cast<uint8_t>(0x80 | opcode);  // FIN, no reserved bits
    const uint8_t maskBit = m_isMasking ? 0x80 : 0;
    if (length <= 125) {
        header[1] = static_cast<uint8_t>(maskBit | length);
    } else if (length <= 0xFFFF) {
        header[1] = static_cast<uint8_t>(maskBit | 126);
        header[2] = static_cast<uint8_t>(length >> 8);
        header[3] = static_cast<uint8_t>(length);
        headerLength = 4;
    } else {
        header[1] = static_cast<uint8_t>(maskBit | 127);
        for (int k = 0; k < 8; ++k)
            header[2 + k] = static_cast<uint8_t>(length >> (56 - 8 * k));
        headerLength = 10;
    }
    uint8_t key[4] = {};
    if (m_isMasking) {
        // A new key from the secure random source for every frame.
        uint64_t got = 0;
        Z_RETURN_IF_FAILED(m_random->read(key, sizeof key, got));
        if (got != sizeof key)
            return kZErrFail;
        memcpy(header + headerLength, key, sizeof key);
        headerLength += sizeof key;
    }
    if (length > SIZE_MAX - headerLength)
        return kZErrOverflow;
    m_frameBuffer.resize(headerLength + static_cast<size_t>(length));
    memcpy(m_frameBuffer.data(), header, headerLength);
    uint8_t* payload = m_frameBuffer.data() + headerLength;
    if (length > 0)
        memcpy(payload, bytes, static_cast<size_t>(length));
    if (m_isMasking) {
        for (uint64_t i = 0; i < length; ++i)
            payload[i] ^= key[i & 3];
    }
    return kZOK;
}

ZResult ZWebSocketOutputStream::write(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    Z_RETURN_IF_FAILED(buildFrameLocked(ZWebSocketInputStream::kOpcodeBinary, bytes, length));
    const ZResult r = m_target->write(m_frameBuffer.data(), m_frameBuffer.size());
    if (r.ok())
        addToByteCountLocked(length);
    return r;
}

ZResult ZWebSocketOutputStream::sendAsync(uint8_t opcode, ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                          ZRef<ZSelector> completion) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    if (!m_targetAsync)
        return kZErrNotImplemented;
    Z_RETURN_IF_FAILED(buildFrameLocked(opcode, bytes, length));
    // The target copies the frame before it returns.
    const ZResult r = m_targetAsync->writeAsync(runLoop, m_frameBuffer.data(), m_frameBuffer.size(), std::move(completion));
    if (r.ok())
        addToByteCountLocked(length);
    return r;
}

ZResult ZWebSocketOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                           ZRef<ZSelector> completion) {
    return sendAsync(ZWebSocketInputStream::kOpcodeBinary, runLoop, bytes, length, std::move(completion));
}

ZResult ZWebSocketOutputStream::sendPing(ZRunLoop* runLoop, ZRef<ZSelector> completion) {
    return sendAsync(ZWebSocketInputStream::kOpcodePing, runLoop, nullptr, 0, std::move(completion));
}

ZResult ZWebSocketOutputStream::sendPong(ZRunLoop* runLoop, ZRef<ZSelector> completion) {
    return sendAsync(ZWebSocketInputStream::kOpcodePong, runLoop, nullptr, 0, std::move(completion));
}

ZResult ZWebSocketOutputStream::sendClose(ZRunLoop* runLoop, ZRef<ZSelector> completion) {
    return sendAsync(ZWebSocketInputStream::kOpcodeClose, runLoop, nullptr, 0, std::move(completion));
}

void ZWebSocketOutputStream::cancelAsyncWrite() {
    MOutputStreamAsyncWrite* targetAsync = nullptr;
    ZRef<ZOutputStream> target;
    {
        Lock lock(m_lock);
        target = m_target;
        targetAsync = m_targetAsync;
    }
    if (targetAsync)
        targetAsync->cancelAsyncWrite();
}

void ZWebSocketOutputStream::cancel() {
    ZRef<ZOutputStream> target;
    {
        Lock lock(m_lock);
        target = m_target;
    }
    target->cancel();
    ZOutputStream::cancel();
}

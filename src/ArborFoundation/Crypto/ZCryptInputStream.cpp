#include "ArborFoundation/Crypto/ZCryptInputStream.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Crypto/ZCryptStreamKey.h"
#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(ZCryptInputStream);

namespace {

constexpr uint32_t kBlock = 16;
constexpr uint64_t kRingCapacity = 0x8000;
// Payload bytes in a frame's first block, after the 2-byte length.
constexpr uint32_t kFirstBlockPayload = kBlock - 2;

}  // namespace

ZCryptInputStream::ZCryptInputStream() = default;

ZCryptInputStream::~ZCryptInputStream() {
    // The block buffer may still hold plaintext.
    OPENSSL_cleanse(m_block, sizeof m_block);
}

ZRef<ZCryptInputStream> ZCryptInputStream::streamWithStream(ZInputStream* stream) {
    if (!stream)
        return nullptr;
    ZRef<ZCryptInputStream> crypt(new ZCryptInputStream);
    if (crypt->m_ring.initWithCapacity(kRingCapacity).failed())
        return nullptr;
    crypt->m_stream.reset(stream);
    return crypt;
}

void* ZCryptInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZCryptInputStream, ZInputStream, MSubstreamInfo>(this, name);
}

ZResult ZCryptInputStream::setKey(const ZData* key) { return ZCryptStreamReplaceKey(key, m_lock, m_cryptor); }

ZResult ZCryptInputStream::fillLocked() {
    if (m_ring.count() > 0)
        return kZOK;
    if (m_pendingFailure.failed())
        return std::exchange(m_pendingFailure, kZOK);
    // Empty: start again at the front, so that the room is one piece and a
    // single read can fill it.
    (void)m_ring.reset();  // emptying the ring cannot fail
    ZResult result = kZOK;
    while (m_ring.freeSpace() > 0) {
        const uint64_t room = m_ring.contiguousWritable();
        uint64_t n = 0;
        result = m_stream->read(m_ring.writePointer(), room, n);
        // A stream never delivers more than asked; some deliver bytes along
        // with their failure.
        m_ring.commitWrite(static_cast<int64_t>(n < room ? n : room));
        if (result.ok() && n == 0)
            result = kZErrEmpty;  // success without bytes: nothing more for now
        if (result.failed())
            break;
    }
    if (m_ring.count() == 0)
        return result.failed() ? result : ZResult(kZErrEmpty);
    // Bytes arrived: they are used first, and a failure that ended the
    // reading waits until they are (no data yet needs no keeping).
    if (result.failed() && result != kZErrEmpty)
        m_pendingFailure = result;
    return kZOK;
}

ZResult ZCryptInputStream::takeBlockLocked() {
    // Invariant: m_blockFill < kBlock; in a frame's body m_frameRemaining
    // counts the raw bytes still to come, so the block never takes more.
    uint64_t want = kBlock - m_blockFill;
    if (!m_isHeaderExpected && want > m_frameRemaining)
        want = m_frameRemaining;
    const uint64_t moved = m_ring.read(m_block + m_blockFill, want);
    m_blockFill += static_cast<uint32_t>(moved);
    if (!m_isHeaderExpected)
        m_frameRemaining -= static_cast<uint32_t>(moved);
    if (m_blockFill < kBlock)
        return kZOK;  // the rest of the block has not arrived yet
    m_blockFill = 0;
    if (m_cryptor->decrypt(m_block, kBlock, nullptr).failed())
        return kZErrFail;

    if (!m_isHeaderExpected) {
        // A body block: all of it is payload, except in the frame's last
        // block, which ends in filler.
        m_readyOffset = 0;
        m_readyCount = m_frameRemaining == 0 ? m_lastBlockPayload : kBlock;
        if (m_frameRemaining == 0)
            m_isHeaderExpected = true;
        return kZOK;
    }
    if (m_isFirstBlock) {
        // The random block that opens the stream: it only starts the chain.
        m_isFirstBlock = false;
        return kZOK;
    }
    // A frame header: the length, big-endian, then up to 14 payload bytes.
    const uint32_t length = (static_cast<uint32_t>(m_block[0]) << 8) | m_block[1];
    m_readyOffset = 2;
    if (length <= kFirstBlockPayload) {
        // The whole frame is in this block; the rest is filler.
        m_readyCount = length;
        return kZOK;
    }
    m_readyCount = kFirstBlockPayload;
    m_isHeaderExpected = false;
    // length <= 65535, so these stay far below 32 bits.
    const uint32_t rest = length - kFirstBlockPayload;
    m_frameRemaining = (rest + kBlock - 1) / kBlock * kBlock;
    m_lastBlockPayload = rest % kBlock == 0 ? kBlock : rest % kBlock;
    return kZOK;
}

uint64_t ZCryptInputStream::decryptDirectLocked(uint8_t* out, uint64_t wanted, ZResult* result) {
    if (m_isHeaderExpected || m_blockFill != 0)
        return 0;
    uint64_t n = m_ring.contiguousReadable();
    if (n > m_frameRemaining)
        n = m_frameRemaining;
    n -= n % kBlock;
    // The frame's last block ends in filler when it is not all payload: it
    // goes through the block buffer.
    if (n == m_frameRemaining && m_lastBlockPayload != kBlock)
        n = n >= kBlock ? n - kBlock : 0;
    const uint64_t wantedBlocks = wanted - wanted % kBlock;
    if (n > wantedBlocks)
        n = wantedBlocks;
    if (n == 0)
        return 0;
    if (m_cryptor->decrypt(m_ring.readPointer(), static_cast<int64_t>(n), out).failed()) {
        *result = kZErrFail;
        return 0;
    }
    m_ring.skip(static_cast<int64_t>(n));
    m_frameRemaining -= static_cast<uint32_t>(n);
    if (m_frameRemaining == 0)
        m_isHeaderExpected = true;
    return n;
}

void ZCryptInputStream::decryptBufferedLocked() {
    while (m_readyCount == 0 && m_ring.count() > 0) {
        if (!m_isHeaderExpected && m_frameRemaining == 0) {
            m_isHeaderExpected = true;
            continue;
        }
        if (takeBlockLocked().failed())
            return;
    }
}

ZResult ZCryptInputStream::waitForData(double seconds) {
    ZRef<ZInputStream> stream;
    {
        Lock lock(m_lock);
        // Raw bytes already buffered may hold plaintext that no event of the
        // underlying stream would announce again.
        if (m_cryptor)
            decryptBufferedLocked();
        if (m_readyCount > 0)
            return kZOK;
        stream = m_stream;
    }
    return stream->waitForData(seconds);
}

ZResult ZCryptInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    if (length > 0 && !buffer)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (!m_cryptor)
        return kZErrNotReady;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t delivered = 0;
    ZResult result = kZErrEmpty;
    while (delivered < length) {
        const uint64_t wanted = length - delivered;
        if (m_readyCount > 0) {
            const uint64_t n = wanted < m_readyCount ? wanted : m_readyCount;
            std::memcpy(out + delivered, m_block + m_readyOffset, static_cast<size_t>(n));
            m_readyOffset += static_cast<uint32_t>(n);
            m_readyCount -= static_cast<uint32_t>(n);
            delivered += n;
            continue;
        }
        if (!m_isHeaderExpected && m_frameRemaining == 0) {
            m_isHeaderExpected = true;
            continue;
        }
        result = fillLocked();
        if (result.failed())
            break;
        ZResult cipherResult = kZOK;
        const uint64_t direct = decryptDirectLocked(out + delivered, wanted, &cipherResult);
        if (cipherResult.failed()) {
            result = cipherResult;
            break;
        }
        if (direct > 0) {
            delivered += direct;
            continue;
        }
        if ((result = takeBlockLocked()).failed())
            break;
    }
    if (result == kZErrEmpty && delivered > 0)
        result = kZOK;
    bytesRead = delivered;
    addToByteCountLocked(delivered);
    return result;
}

ZRef<MRunLoopSource> ZCryptInputStream::socketInfo() {
    Lock lock(m_lock);
    return m_stream->socketInfo();
}

ZRef<ZStream> ZCryptInputStream::substream() {
    Lock lock(m_lock);
    return ZRef<ZStream>(m_stream);
}

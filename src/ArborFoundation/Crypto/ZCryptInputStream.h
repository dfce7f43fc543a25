// ZCryptInputStream: reads what a ZCryptOutputStream wrote (see its header
// for the wire format) from an underlying input stream and delivers the
// plaintext as one continuous byte stream; frame boundaries mean nothing to
// the reader. Raw bytes are read into a 0x8000-byte ring buffer in pieces as
// large as it takes; nothing is allocated per read.
//
// Nothing in the format detects a wrong key or lost bytes: they give garbage
// plaintext and random-looking frame lengths.
//
// Threads: one thread reads at a time; setKey, cancel, waiting and the
// getters may come from any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Common/ZRingBuffer.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"

class ZAESCryptorCBC;
class ZData;

class ZCryptInputStream : public ZInputStream, public MSubstreamInfo {
    Z_DECLARE_CLASS();

public:
    // A stream reading from the given one (retained). The key must be set
    // before the first read. Null for a null stream or when memory is short.
    static ZRef<ZCryptInputStream> streamWithStream(ZInputStream* stream);

    // "ZCryptInputStream", the ZInputStream answers, then "MSubstreamInfo".
    void* conformsTo(ZClassName name) override;

    // A new AES-128 cryptor from the first 16 bytes of the key, with a zero
    // chaining value; the peer changes its key at the same byte position.
    // kZOK; kZErrInvalidArguments for a key shorter than 16 bytes (the old
    // key stays); kZErrFail when the library fails.
    ZResult setKey(const ZData* key);

    using ZInputStream::waitForData;
    // kZOK at once when plaintext is ready, also when it can be decrypted
    // from raw bytes already buffered; otherwise the underlying stream's wait,
    // made without the lock held.
    ZResult waitForData(double seconds) override;
    // Never blocks. Delivers up to length bytes of plaintext. kZOK with a
    // count when bytes were delivered; kZErrEmpty (count 0) when none are
    // there yet, a partial block included, which stays and is completed by
    // later reads; kZErrNotReady before setKey; otherwise the underlying
    // stream's failure (kZErrEOF at its end), together with the count this
    // call already delivered. The underlying stream's failure is reported
    // only once every raw byte read before it has been used.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    // The underlying stream's.
    ZRef<MRunLoopSource> socketInfo() override;

    // MSubstreamInfo: the underlying stream.
    ZRef<ZStream> substream() override;

protected:
    ZCryptInputStream();
    ~ZCryptInputStream() override;

private:
    // When the ring buffer is empty, reads from the underlying stream into it
    // while it has room and the reads deliver. kZOK when the ring holds bytes;
    // otherwise kZErrEmpty or the underlying failure. A failure that comes
    // after bytes arrived is kept and answered by the next fill that finds the
    // ring empty.
    ZResult fillLocked();
    // Moves raw bytes from the ring into the block buffer; once it holds a
    // whole block, decrypts it and makes its payload ready (or drops the
    // random first block). kZErrFail when the cipher fails.
    ZResult takeBlockLocked();
    // Decrypts whole blocks of the current frame straight from the ring into
    // out, up to wanted bytes; answers how many (0 when the block path must
    // be taken). kZErrFail in *result when the cipher fails.
    uint64_t decryptDirectLocked(uint8_t* out, uint64_t wanted, ZResult* result);
    // Works through buffered raw bytes, without reading, until plaintext is
    // ready or no whole block is left.
    void decryptBufferedLocked();

    // All guarded by m_lock.
    ZRef<ZInputStream> m_stream;        // where the raw bytes come from
    ZRef<ZAESCryptorCBC> m_cryptor;     // null until setKey
    ZRingBuffer m_ring;                 // raw bytes read and not yet decrypted
    ZResult m_pendingFailure = kZOK;    // an underlying failure still to be answered
    uint8_t m_block[16] = {};           // the block being collected, then its plaintext
    uint32_t m_blockFill = 0;           // raw bytes collected in m_block (0 to 16)
    bool m_isFirstBlock = true;         // the random first block is still to be dropped
    bool m_isHeaderExpected = true;     // the next block starts a frame
    uint32_t m_frameRemaining = 0;      // raw bytes of the frame after its first block (a multiple of 16)
    uint32_t m_lastBlockPayload = 16;   // payload bytes in the frame's last block (1 to 16)
    uint32_t m_readyOffset = 0;         // plaintext ready for delivery: where in m_block
    uint32_t m_readyCount = 0;          // and how many bytes
};

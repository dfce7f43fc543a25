// ZCryptOutputStream: makes an output stream confidential. What is written is
// cut into frames of at most 32766 bytes and sent AES-128-CBC encrypted; the
// peer's ZCryptInputStream delivers it back as one continuous byte stream.
//
// Wire format (one CBC chain for the life of the stream, zero initial
// chaining value, never reset):
//   - first, once: one block of 16 random bytes;
//   - then frames: the payload length L as a 16-bit big-endian number, the L
//     bytes, then random filler up to the next multiple of 16. A frame of L
//     bytes takes (L + 2) rounded up to 16 bytes on the wire.
// There is no marker, count or authentication; the random first block and
// filler make two streams with the same key and plaintext differ.
//
// Threads: one thread writes at a time; setKey, cancel and the getters may
// come from any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZAESCryptorCBC;
class ZData;
class ZMutableData;
class ZRandomStream;

class ZCryptOutputStream : public ZOutputStream, public MOutputStreamAsyncWrite, public MSubstreamInfo {
    Z_DECLARE_CLASS();

public:
    // The most payload one frame carries, so that a frame with its length and
    // filler fills exactly one 0x8000-byte frame buffer.
    static constexpr uint64_t kMaxFramePayload = 32766;

    // A stream writing to the given one (retained). The key must be set
    // before the first write. Null for a null stream, without a random
    // stream implementation, or when memory is short.
    static ZRef<ZCryptOutputStream> streamWithStream(ZOutputStream* stream);

    // "ZCryptOutputStream", the ZOutputStream answers, then
    // "MOutputStreamAsyncWrite" and "MSubstreamInfo".
    void* conformsTo(ZClassName name) override;

    // A new AES-128 cryptor from the first 16 bytes of the key, with a zero
    // chaining value. kZOK; kZErrInvalidArguments for a key shorter than 16
    // bytes (the old key stays); kZErrFail when the library fails.
    ZResult setKey(const ZData* key);

    // Writes the bytes as frames, each frame with one write of the underlying
    // stream (made without the lock held). kZOK; kZErrNotReady before setKey;
    // the random stream's failure (nothing of that frame written); the first
    // failure of the underlying stream, unchanged; frames written before it
    // stay written.
    ZResult write(const void* bytes, uint64_t length) override;
    // Marks this stream cancelled and cancels the underlying stream.
    void cancel() override;

    // MOutputStreamAsyncWrite, when the underlying stream has it: each frame
    // goes to the underlying asynchronous writer with the caller's run loop
    // and completion. The frame buffer is reused at once, so the underlying
    // writer must copy the bytes before it returns (the socket stream does,
    // and performs only its latest completion). A length of 0 is passed on,
    // so that the completion is still performed. kZErrNotImplemented when the
    // underlying stream has no asynchronous writer; kZErrNotReady before
    // setKey; else the first failure, or the last frame's answer.
    ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) override;
    void cancelAsyncWrite() override;

    // MSubstreamInfo: the underlying stream.
    ZRef<ZStream> substream() override;

protected:
    ZCryptOutputStream();
    ~ZCryptOutputStream() override;

private:
    // Builds the frame of the next n (<= kMaxFramePayload) bytes in m_frame
    // and encrypts it in place; with the first-frame flag set, the random
    // block goes first. Nothing changes on failure.
    ZResult encryptFrameLocked(const uint8_t* bytes, uint64_t n);

    // All guarded by m_lock.
    ZRef<ZOutputStream> m_stream;                  // where the frames go
    ZRef<MOutputStreamAsyncWrite> m_asyncWriter;   // m_stream's asynchronous writer, or null
    ZRef<ZAESCryptorCBC> m_cryptor;                // null until setKey
    ZRef<ZMutableData> m_frame;                    // the frame being sent, reused for every frame
    ZRef<ZRandomStream> m_random;                  // first block and filler
    bool m_isFirstFrame = true;                    // the random block is still to be sent
};

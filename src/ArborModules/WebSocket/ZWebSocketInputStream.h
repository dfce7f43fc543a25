// ZWebSocketInputStream: reads RFC 6455 frames from a source stream and
// delivers the payload of binary frames as one plain byte stream (masked
// frames are unmasked, whatever side sent them). Every other frame (text,
// continuation, ping, pong, close) is set aside whole: the read that
// completes it answers kZWebSocketFrameReady and takeFrame hands it over.
// No control frame is answered here. A read never crosses a frame boundary,
// and the header is read in exact steps, so no payload byte is taken early.
//
// Threads: read and takeFrame belong to one reader at a time (under the
// stream's lock); cancel and the getters may come from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"

// A whole non-binary frame is waiting for takeFrame.
inline constexpr int32_t kZWebSocketFrameReady = -150;

class ZWebSocketInputStream : public ZInputStream, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    // Frame opcodes.
    static constexpr uint8_t kOpcodeContinuation = 0;
    static constexpr uint8_t kOpcodeText = 1;
    static constexpr uint8_t kOpcodeBinary = 2;
    static constexpr uint8_t kOpcodeClose = 8;
    static constexpr uint8_t kOpcodePing = 9;
    static constexpr uint8_t kOpcodePong = 10;
    // The most payload of non-binary frames kept waiting for takeFrame; a
    // frame that would go beyond it fails the stream, so a peer cannot make
    // it hold an unbounded text frame.
    static constexpr uint64_t kMaximumSetAsideBytes = 1 << 20;
    // The most payload of a control frame (close, ping, pong).
    static constexpr uint64_t kMaximumControlPayload = 125;
    static constexpr const char* kLogTag = "ZWebSocketInputStream";

    // A new stream over the source; null for a null source.
    static ZRef<ZWebSocketInputStream> streamWithStream(ZInputStream* source);

    // "ZWebSocketInputStream", the input stream's answers, then
    // "MStreamSocketInfo".
    void* conformsTo(ZClassName name) override;

    // Never blocks. kZOK with binary payload bytes (bytesRead > 0);
    // kZErrEmpty when no payload byte is there yet; kZWebSocketFrameReady
    // when a non-binary frame has just been completed; kZErrFail, for good,
    // for a malformed frame (a control frame over kMaximumControlPayload, a
    // 64-bit length with its top bit set, set-aside frames that would exceed
    // kMaximumSetAsideBytes); the
    // source's failures unchanged (kZErrEOF, kZErrCancelled, ...).
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    // The opcode of the last completed non-binary frame, and the payload of
    // every such frame completed since the last call, moved to payload.
    // kZOK; kZErrNotFound when no frame was completed since.
    ZResult takeFrame(uint8_t& opcode, std::vector<uint8_t>& payload);

    using ZInputStream::waitForData;
    // The source's wait (without this stream's lock held).
    ZResult waitForData(double seconds) override;
    ZRef<MRunLoopSource> socketInfo() override;
    // Cancels the source, then marks this stream cancelled.
    void cancel() override;
    // MStreamSocketInfo: the source's socket, when it has one.
    ZRef<ZSocket> socket() override;

protected:
    explicit ZWebSocketInputStream(ZInputStream* source);
    ~ZWebSocketInputStream() override;

private:
    enum Phase : uint8_t {
        kHeader = 0,
        kBinaryPayload = 1,
        kTextPayload = 2,
        kOtherPayload = 3,
    };
    // Reads header bytes until the header is whole. kZOK once it is decoded
    // (phase set), kZErrEmpty when the source has no more yet, or the
    // source's failure.
    ZResult readHeaderLocked();
    // Starts the next frame's header.
    void resetHeaderLocked();
    void unmaskLocked(uint8_t* bytes, uint64_t count);
    // Logs the reason and fails the stream for good.
    ZResult failLocked(const char* reason);

    // All guarded by m_lock.
    ZRef<ZInputStream> m_source;
    Phase m_phase = kHeader;
    uint8_t m_header[16] = {};
    uint32_t m_headerRead = 0;
    uint32_t m_headerNeeded = 2;
    bool m_isFinal = false;  // recorded only
    uint8_t m_opcode = 0;
    bool m_isMasked = false;
    uint8_t m_maskKey[4] = {};
    uint8_t m_maskOffset = 0;  // advances by the bytes unmasked; used modulo 4
    uint64_t m_remaining = 0;  // payload bytes of the current frame not yet read
    bool m_hasFrame = false;   // a non-binary frame was completed and not taken
    uint8_t m_frameOpcode = 0;
    std::vector<uint8_t> m_frameBuffer;  // payload of non-binary frames not yet taken
    ZResult m_failure = kZOK;            // set by a malformed frame, never cleared
};

// ZWebSocketOutputStream: writes its data as RFC 6455 frames to a target
// stream. Data always travels as single, final binary frames; ping, pong and
// close frames go out empty. A client masks every frame with a new random
// key; a server (masking off) sends frames unmasked.
//
// Threads: each frame is built and handed to the target under the stream's
// lock, so one writer per direction may run beside a reader. The frame
// buffer is reused: an asynchronous frame is copied by the target before
// writeAsync returns.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZRandomStream;

class ZWebSocketOutputStream : public ZOutputStream, public MOutputStreamAsyncWrite {
    Z_DECLARE_CLASS();

public:
    // A new stream over the target; null for a null target, or when masking
    // is asked and no secure random source is registered.
    static ZRef<ZWebSocketOutputStream> streamWithStream(ZOutputStream* target, bool isMasking);

    // "ZWebSocketOutputStream", the output stream's answers, then
    // "MOutputStreamAsyncWrite".
    void* conformsTo(ZClassName name) override;

    // One binary frame through the target's write; the target's result.
    ZResult write(const void* bytes, uint64_t length) override;
    // One binary frame through the target's asynchronous write;
    // kZErrNotImplemented when the target has none.
    ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) override;
    void cancelAsyncWrite() override;
    // Empty ping, pong and close frames, asynchronously as writeAsync.
    ZResult sendPing(ZRunLoop* runLoop, ZRef<ZSelector> completion);
    ZResult sendPong(ZRunLoop* runLoop, ZRef<ZSelector> completion);
    ZResult sendClose(ZRunLoop* runLoop, ZRef<ZSelector> completion);
    // Cancels the target, then marks this stream cancelled.
    void cancel() override;


protected:
    ZWebSocketOutputStream(ZOutputStream* target, bool isMasking, ZRandomStream* random);
    ~ZWebSocketOutputStream() override;

private:
    // Builds the frame in m_frameBuffer.
    ZResult buildFrameLocked(uint8_t opcode, const void* bytes, uint64_t length);
    ZResult sendAsync(uint8_t opcode, ZRunLoop* runLoop, const void* bytes, uint64_t length,
                      ZRef<ZSelector> completion);

    const bool m_isMasking;
    // All guarded by m_lock.
    ZRef<ZOutputStream> m_target;
    MOutputStreamAsyncWrite* m_targetAsync = nullptr;  // inside m_target, or null
    ZRef<ZRandomStream> m_random;                      // mask keys; null when not masking
    std::vector<uint8_t> m_frameBuffer;                // the frame being written, reused
};

// TLPTransportDest: the sending half of one protocol connection. It owns the
// connection's output stream and everything written to it: channel-zero
// records in legacy or varint framing, the switch to multichannel mode (the
// socket's own multichannel support when it has one, else a
// TLPMultichannelWriter of ours), the transport control packets, and the
// connection's source of network rate values.
//
// Failures: the first failed write of a record, a buffered write stream or
// the writer is told to the failure listeners once (result code), so that
// the owner ends the connection.
//
// An owner that sends while it holds a lock other threads need, to a peer
// that may stop reading, turns on refusesWhenFull: a record then never
// waits for room in the write stream's buffer. One that does not fit is
// refused with kZErrBufferFull, and so is every record after it, so that
// the peer gets no record with a gap before it; the owner drops the peer.
//
// Threads: every operation may come from any thread; m_lock guards the
// state. Records are written with the lock released (callers that send from
// several threads serialise whole records themselves). Lock order: this
// object, then the writer.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class MMultichannelDest;
class MNetworkRateInfo;
class TLPClock;
class TLPControlPayload;
class TLPMultichannelWriter;
class ZOutputStream;
class ZSelector;
class ZString;

class TLPTransportDest : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    // The capacity of the write-behind buffer of records before multichannel mode.
    static constexpr uint64_t kRecordBufferSize = 32768;
    // How long taking the stream away or replacing it waits for what is
    // buffered for it (our writer's queue, the record buffer) to leave.
    static constexpr double kDrainSeconds = 2.0;

    // An empty object: no streams, all flags clear. The clock (the system
    // clock when null) times NetInfo values and is handed to our writer.
    static ZRef<TLPTransportDest> create(TLPClock* clock = nullptr);
    void* conformsTo(ZClassName name) override;

    // Replaces the output stream (null allowed). Records buffered for the old
    // stream are flushed to it first, for up to kDrainSeconds: a flush that
    // does not finish in time (the peer does not read) or fails cancels the
    // old stream and is answered. In multichannel mode over our writer,
    // the writer moves to the new stream once all queued for the old one has
    // left; taking the stream away (null) waits up to kDrainSeconds for what
    // it has queued to leave, so that the last packets sent before a cancel
    // (an answer, an error) reach the peer. The socket behind the stream
    // supplies multichannel support and rate values when it has them;
    // createProxyRateInfo makes the rate values those the peer reports
    // instead. kZOK, or the failure of the flush.
    ZResult setOutputStream(ZOutputStream* stream, bool createProxyRateInfo);
    // Switches to multichannel mode once. Without the socket's own support,
    // logs "socket does not support direct multichannel, let's create ours",
    // flushes the records buffered so far and starts a writer of ours.
    // kZErrNotReady without an output stream.
    virtual ZResult startMultichannel();
    // Every later record uses varint framing.
    void useVarintFraming();
    // Records never wait for room in the write stream (see the class
    // comment); off at creation.
    void setRefusesWhenFull(bool isOn);

    bool isMultichannel();
    bool isVarintFraming();
    // The socket's own multichannel destination is in use.
    bool isDirectMultichannel();
    // The multichannel destination, or null before multichannel mode on a
    // plain stream.
    ZRef<MMultichannelDest> multichannelDest();
    // The rate values set (proxy or socket), else our writer's, else null.
    ZRef<MNetworkRateInfo> networkRateInfo();
    // Where records go now.
    ZRef<ZOutputStream> writeStream();
    // Our writer, or null.
    ZRef<TLPMultichannelWriter> multichannelWriter();

    // One channel-zero record whose body the message (a record type with
    // encode(ZWriteByteBuffer&)) writes; a null message sends no body.
    template <typename Message>
    ZResult sendMessage(uint32_t code, const Message* message) {
        ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
        if (message)
            Z_RETURN_IF_FAILED(message->encode(*body));
        return sendChannelData(code, body->bytes(), body->length());
    }
    // One record of a body already encoded. kZErrNotReady without a write
    // stream; kZErrInvalidArguments when legacy framing cannot hold it;
    // kZErrBufferFull when refusing records that do not fit; else the
    // write's result.
    ZResult sendChannelData(uint32_t code, const void* bytes, uint64_t length);

    // Control packets, queued on our writer. kZErrNotReady when there is no
    // writer of ours (before multichannel mode, or on a socket with its own).
    // sendAckRequest first turns on the writer's rate sampling.
    ZResult sendAckRequest(int64_t interval);
    ZResult sendAck(uint32_t received, uint32_t lastDataTime, uint32_t ackTime);
    ZResult requestNetInfo(int64_t interval);
    ZResult sendAuthResult(int32_t result);
    ZResult sendChannelPriority(int64_t channel, int32_t priority);
    ZResult sendSASRequest();
    // The low byte of mode; the message (UTF-8) only when given.
    ZResult sendCurtainModeRequest(int32_t mode, const ZString* message);
    ZResult sendCurtainQuery();

    // From the receiving half: an ack for our writer (ignored without one),
    // and the peer's network values (ignored unless the rate values are a
    // TLPProxyRateInfo).
    void handleAck(uint32_t received, uint32_t lastDataTime, uint32_t ackTime);
    void setProxyRateInfo(int64_t rtt, int64_t rate, int64_t pending);

    // Told (result code) once, on the first write failure.
    void addFailureListener(ZRef<ZSelector> listener);
    void removeFailureListenersForTarget(const MObject* target);

    // MCancellable: cancels both streams and our writer, and drops the writer.
    void cancel() override;

    // Reports a failure to the listeners, once for the object's life.
    void reportFailure(ZResult result);

protected:
    TLPTransportDest();
    ~TLPTransportDest() override;

private:
    class FailureRelay;
    using Lock = std::unique_lock<std::recursive_mutex>;

    // Drops the write stream; a record buffer is flushed first with the lock
    // released. The flush's result.
    ZResult closeWriteStreamLocked(Lock& lock);
    ZResult sendControlPacket(uint8_t type, const TLPControlPayload& payload);

    std::recursive_mutex m_lock;
    ZRef<TLPClock> m_clock;
    bool m_isMultichannel = false;
    bool m_isVarint = false;
    bool m_isDirectMultichannel = false;
    bool m_hasFailed = false;
    bool m_isCancelled = false;
    bool m_refusesWhenFull = false;
    bool m_hasOverflowed = false;  // a record was refused: every later one is
    ZRef<ZOutputStream> m_outputStream;
    ZRef<ZOutputStream> m_writeStream;
    ZRef<MMultichannelDest> m_multichannelDest;
    ZRef<TLPMultichannelWriter> m_writer;
    ZRef<MNetworkRateInfo> m_rateInfo;
    ZRef<FailureRelay> m_relay;  // the writer's failure listener, cleared when we go
    ZCallbackList m_failureListeners;
};

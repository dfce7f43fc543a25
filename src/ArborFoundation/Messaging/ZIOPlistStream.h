// ZIOPlistStream: whole property-list messages over a ZIOStream. This
// framing is the wire format of the local RPC between the agent and the
// service and of the gateway tunnel handshake:
//
//   offset 0, 4 bytes: body length L, unsigned 32-bit little-endian
//   offset 4, L bytes: one binary property list ("bplist00")
//
// Frames follow each other with nothing between them. A frame whose body is
// longer than the maximum body length is refused before anything is reserved
// for it: the stream is closed and the delegate gets -1. A body that does not
// decode (an empty one included) gives the delegate -1, and the stream stays
// at the next frame.
//
// setDelegate starts reading exactly one message; the delegate is performed
// once with (stream, message or null, result) and calls setDelegate again to
// receive the next. sendMessage frames and writes one message; its completion
// is performed with (stream, result) once the write is done. A socket output
// stream keeps only its latest completion, so after two quick sends only the
// second completion is performed, once both frames are written.
//
// Threads: as ZIOStream, on the run loop's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Data/ZByteSlice.h"
#include "ArborFoundation/PropertyList/ZPropertyListWriter.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"

class ZData;
class ZInputStream;
class ZMutableData;
class ZIOPlistFrameBudget;
class ZIOStream;
class ZOutputStream;
class ZRunLoop;
class ZSelector;
class ZSocket;

class ZIOPlistStream : public ZObject, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZIOPlistStream";
    // The body length a stream accepts unless told otherwise: 16 MiB.
    static constexpr uint64_t kDefaultMaxBodyLength = 16 * 1024 * 1024;
    // The size of the length field before each body.
    static constexpr uint64_t kFrameHeaderLength = 4;

    // A message stream over the two streams, wrapped in a new ZIOStream with
    // the same tag. maxBodyLength: the longest body accepted; 0 means no
    // limit. Null for a null run loop.
    static ZRef<ZIOPlistStream> streamWithStreams(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output,
                                                  const char* tag,
                                                  uint64_t maxBodyLength = kDefaultMaxBodyLength);
    // The same over a socket's input and output streams.
    static ZRef<ZIOPlistStream> streamWithSocket(ZRunLoop* runLoop, ZSocket* socket, const char* tag,
                                                 uint64_t maxBodyLength = kDefaultMaxBodyLength);

    // "ZIOPlistStream", the ZObject answers, then "MStreamSocketInfo".
    void* conformsTo(ZClassName name) override;

    // Applies from the next length field read.
    void setMaxBodyLength(uint64_t maxBodyLength) { m_maxBodyLength = maxBodyLength; }
    uint64_t maxBodyLength() const { return m_maxBodyLength; }
    // Shares the budget (null: none) for the bodies being received: each
    // body's announced length is taken from it when the length field arrives
    // and given back when the body is in or the stream closes. A body that
    // does not fit is refused like an oversized one, with kZErrBufferFull.
    // Applies from the next length field; a body being read gives its part
    // back to the old budget now.
    void setFrameBudget(ZIOPlistFrameBudget* budget);

    // Keeps the delegate (replacing the previous one) and starts reading one
    // message.
    void setDelegate(ZRef<ZSelector> delegate);
    // Frames and writes the message (null: a frame with an empty body).
    // Every outcome reaches the completion: a message the property-list
    // writer cannot encode and a write the output refuses at once perform it
    // before sendMessage returns, with the failure.
    void sendMessage(MObject* message, ZRef<ZSelector> completion);
    // Makes frame the framed message (null: an empty body), replacing what
    // it held; for writers that send frames themselves. kZOK; the property
    // list writer's failure (nothing of the message is then sent);
    // kZErrOverflow for a body past 2^31 bytes; kZErrFail when the frame
    // cannot grow.
    static ZResult frameMessage(MObject* message, ZMutableData* frame);
    // The room of a frame kept between messages (here and by writers that
    // frame themselves), and the most it may grow to and still be kept.
    static constexpr size_t kFrameReservedCapacity = 4096;
    static constexpr size_t kKeptFrameCapacity = 32 * 1024;
    // Closes the ZIOStream and drops the delegate and the send completion
    // without performing them.
    void close();

    // MStreamSocketInfo: the wrapped input stream's socket, or null.
    ZRef<ZSocket> socket() override;

    ZIOStream* ioStream() const { return m_ioStream.get(); }
    const char* tag() const { return m_tag; }

protected:
    ZIOPlistStream(ZRef<ZIOStream> ioStream, const char* tag, uint64_t maxBodyLength);
    ~ZIOPlistStream() override;

private:
    // frameMessage, except that with references the large data payloads
    // are recorded there rather than copied into the frame (the length
    // field counts them): the frame's bytes with each payload put in at its
    // offset make the framed message.
    static ZResult frameMessageWithReferences(MObject* message, ZMutableData* frame,
                                std::vector<ZPropertyListWriter::Reference>* references);
    // The most payload references kept between messages.
    static constexpr size_t kKeptReferenceCount = 64;

    // The ZIOStream's completions.
    void lengthDidArrive(ZIOStream* stream, ZData* data, ZResult result);
    void bodyDidArrive(ZIOStream* stream, ZData* data, ZResult result);
    // The body decoded from the bytes the ZIOStream held ahead, in the
    // buffer keeper holds; its large payloads keep that buffer.
    void bodyDidArriveInPlace(const uint8_t* body, uint32_t length, ZObject* keeper);
    void writeDidFinish(ZIOStream* stream, ZResult result);
    void performDelegate(MObject* message, ZResult result);
    void performSendCompletion(ZResult result);
    void releaseFrameBudget();

    const ZRef<ZIOStream> m_ioStream;
    const char* const m_tag;
    uint64_t m_maxBodyLength;
    ZRef<ZSelector> m_lengthCallback;
    ZRef<ZSelector> m_bodyCallback;
    ZRef<ZSelector> m_writeCallback;
    // The frame of the message being sent, kept for its room: the output
    // copies what it cannot send at once, so the next message may reuse it.
    ZRef<ZMutableData> m_frame;
    // The large payloads of the message being sent and the slices of its
    // write, kept for their room likewise.
    std::vector<ZPropertyListWriter::Reference> m_references;
    std::vector<ZByteSlice> m_slices;
    ZRef<ZSelector> m_delegate;        // may be null
    ZRef<ZSelector> m_sendCompletion;  // may be null
    ZRef<ZIOPlistFrameBudget> m_frameBudget;  // may be null
    uint64_t m_frameBudgetCharge = 0;         // what the body being read holds of it
};

// TLVirtualPrinterConnection: one connection from the print system's backend
// to the job intake. It reads the backend's records (a handshake, a tag, then
// a job's header, printer record and data, or log text) and hands what they
// carry to its server.
//
// Records, numbers little-endian: handshake u32 version (2) and u32 platform
// tag; tag "PP\0\0" (a job follows) or "LOG\0" (text follows); job header of
// 486 bytes (u32 job id at 0, u32 data length at 8, flag at 17, label
// NUL-terminated at 18..59, job name NUL-terminated at 60..461, format tag at
// 462, GUID at 466, u32 value at 482); printer record of 140 bytes (the
// printer's name NUL-terminated at 0); then the job data. A job data length
// above kMaxJobDataLength is refused when its header arrives, before any of
// it is buffered.
//
// Bytes are consumed by offset from one accumulator that is compacted when
// it is half used; job data goes straight into the rendition's buffer.
//
// Threads: reads complete on the server's run loop; receiveBytes runs there
// (or, without a socket, on the caller's thread); close may come from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLVirtualPrinterServer;
class ZInputStream;
class ZMutableData;
class ZRunLoop;
class ZSocket;

class TLVirtualPrinterConnection : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr uint64_t kReadSize = 1400;
    static constexpr uint64_t kHeaderSize = 486;
    static constexpr uint64_t kPrinterRecordSize = 140;
    static constexpr uint64_t kHandshakeSize = 8;
    static constexpr uint64_t kTagSize = 4;
    // Fields of the job header.
    static constexpr size_t kJobIdOffset = 0;
    static constexpr size_t kDataLengthOffset = 8;
    static constexpr size_t kFlagOffset = 17;
    static constexpr size_t kLabelOffset = 18;
    static constexpr size_t kLabelSize = 42;
    static constexpr size_t kJobNameOffset = 60;
    static constexpr size_t kJobNameSize = 402;
    static constexpr size_t kFormatOffset = 462;
    static constexpr size_t kGUIDOffset = 466;
    static constexpr size_t kValueOffset = 482;
    // The largest job accepted: a longer one ends the connection.
    static constexpr uint64_t kMaxJobDataLength = 512ull * 1024 * 1024;

    enum State : int32_t {
        kAwaitingHandshake = -2,
        kAwaitingTag = -1,
        kAwaitingHeader = 0,
        kAwaitingPrinter = 1,
        kAwaitingData = 2,
        kDelivered = 3,
        kLogText = 10,
    };

    // A connection of the server (retained) over the socket (may be null: the
    // bytes then come only through receiveBytes). Null when memory is short.
    static ZRef<TLVirtualPrinterConnection> create(TLVirtualPrinterServer* server, ZSocket* socket);
    void* conformsTo(ZClassName name) override;

    // Issues the first read on the run loop; its failure when it cannot.
    ZResult startReading(ZRunLoop* runLoop);
    // Takes the bytes of one read and consumes the records they complete.
    // kZOK, or kZErrOverflow for a job longer than the limit (the connection
    // must then be closed), or kZErrFail when memory is short.
    ZResult receiveBytes(const uint8_t* bytes, uint64_t count);
    // Ends reading and closes the socket; idempotent.
    void close();

    State state() const { return m_state; }

protected:
    TLVirtualPrinterConnection() = default;
    ~TLVirtualPrinterConnection() override;

private:
    // The completion of one read on the run loop.
    void readFinished(ZResult result);
    ZResult issueRead();
    // Consumes records until more bytes are needed or a record ends the pass.
    ZResult consumeRecords();
    uint64_t available() const { return m_pending.size() - m_consumed; }
    // The next n bytes (n <= available()); they count as consumed.
    const uint8_t* take(uint64_t n);
    // Moves buffered job bytes into the job data, at most what it still needs.
    ZResult fillJobData(const uint8_t* bytes, uint64_t count, uint64_t& used);
    void deliverJob();

    ZRef<TLVirtualPrinterServer> m_server;
    ZRef<ZSocket> m_socket;
    ZRef<ZInputStream> m_input;  // null without a socket, and after close
    ZRef<ZRunLoop> m_runLoop;
    uint8_t m_readArea[kReadSize] = {};
    uint64_t m_lastReadCount = 0;
    std::vector<uint8_t> m_pending;  // received, consumed up to m_consumed
    uint64_t m_consumed = 0;
    State m_state = kAwaitingHandshake;
    uint8_t m_header[kHeaderSize] = {};
    uint8_t m_printerRecord[kPrinterRecordSize] = {};
    uint32_t m_dataLength = 0;
    ZRef<ZMutableData> m_jobData;  // in state kAwaitingData
};

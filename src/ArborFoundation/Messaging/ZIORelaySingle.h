// ZIORelaySingle: one direction of a relay. It reads at most 32768 bytes from
// its input into one reused buffer, hands exactly those bytes to its output's
// asynchronous write, and reads again once the write is done; a read and a
// write never overlap. Its observers are performed with (direction, result)
// when the input ends or fails (the end of the input is -103) or a write
// fails; the direction then does nothing more until it is stopped and
// started again.
//
// Threads: none of it is locked; use it on the run loop's thread, where every
// callback arrives.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MOutputStreamAsyncWrite;
class ZInputStream;
class ZMutableData;
class ZOutputStream;
class ZRunLoop;
class ZSelector;
class ZString;

class ZIORelaySingle : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The most bytes one read moves.
    static constexpr uint64_t kBufferSize = 32768;

    // A direction from input to output (both retained). name: a literal for
    // descriptions ("c->a", "a->c"). Null for a missing loop or stream.
    static ZRef<ZIORelaySingle> create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output,
                                       const char* name);

    void* conformsTo(ZClassName name) override;
    // "RS: isRead " with the reading flag as 0 or 1, " write pending " and
    // the bytes of the write in progress, followed by the output's
    // description while that count is above 0.
    ZRef<ZString> description() const override;

    // Appends an observer, performed with (direction, result).
    void addObserver(ZRef<ZSelector> observer);
    // Starts reading; nothing happens while a read or a write is in progress.
    void start();
    // Cancels the read or the write in progress; their callbacks never come.
    void stop();

    ZInputStream* inputStream() const { return m_input.get(); }
    ZOutputStream* outputStream() const { return m_output.get(); }
    const char* name() const { return m_name; }
    bool isReading() const { return m_isReading; }
    bool isWriting() const { return m_isWriting; }
    // The bytes of the write in progress, 0 when none.
    uint32_t pendingWriteBytes() const { return m_writeBytes; }
    // The output's bytes-written total.
    uint64_t bytesWritten() const;
    // Bytes per second written, from samples at least a second apart: when
    // the last sample is older than a second (or there is none), a new one is
    // taken. The first sample only starts the measurement and answers 0.
    uint64_t rate();
    // When the last read completed, in seconds since 2001-01-01; 0 before.
    double lastReadTime() const { return m_lastReadTime; }

protected:
    ZIORelaySingle(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, const char* name,
                   ZRef<ZMutableData> buffer);
    // Stops, so that neither stream calls back into a freed direction.
    ~ZIORelaySingle() override;

private:
    void readDidFinish(ZResult result);
    void writeDidFinish(ZResult result);
    void notifyObservers(ZResult result);

    const ZRef<ZRunLoop> m_runLoop;
    const ZRef<ZInputStream> m_input;
    const ZRef<ZOutputStream> m_output;
    MOutputStreamAsyncWrite* const m_asyncWriter;  // m_output's, or null
    const char* const m_name;
    const ZRef<ZMutableData> m_buffer;  // kBufferSize bytes, reused by every read
    uint64_t m_lastReadCount = 0;       // written by the input before the read callback
    bool m_isReading = false;
    bool m_isWriting = false;
    uint32_t m_writeBytes = 0;          // of the write in progress
    ZRef<ZSelector> m_readCallback;
    ZRef<ZSelector> m_writeCallback;
    double m_lastSampleTime = -1.0;     // seconds since 2001-01-01; -1 before the first sample
    uint64_t m_lastSampleTotal = 0;     // the output's total at that sample
    uint64_t m_rate = 0;
    double m_lastReadTime = 0;
    std::vector<ZRef<ZSelector>> m_observers;
};

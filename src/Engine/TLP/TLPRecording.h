// TLPRecording: writes a recording of protocol traffic: the version string,
// one timed packet per recorded event (types 128 to 131) stamped with a
// recording clock that can be paused, then the end packet (132) and a
// trailer: varint 2, a binary property list of a dictionary, and the 32-bit
// little-endian byte count of those two.
//
// A recording holds screens, keystrokes and clipboard contents, so a file
// made by createAtPath is new (never an existing file or a link) and
// readable by its owner only. The trailer holds only the caller's entries
// and "duration" (the recording clock at the end, milliseconds).
//
// Threads: any thread; m_lock guards the clock and the stream, and records
// leave in the order the lock admits them.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLPClock;
class ZData;
class ZDictionary;
class ZOutputStream;
class ZString;

class TLPRecording : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr int32_t kTrailerVersion = 2;

    // A recording over the stream (retained); nothing is written yet. The
    // clock defaults to the system clock.
    static ZRef<TLPRecording> create(ZOutputStream* stream, TLPClock* clock = nullptr);
    // A recording into a new file at path, created with mode 0600; an
    // existing file or a symbolic link there is refused (kZErrFileExists or
    // the open's failure).
    static ZResult createAtPath(const ZString* path, ZRef<TLPRecording>& out, TLPClock* clock = nullptr);
    void* conformsTo(ZClassName name) override;

    // The version string, once; later calls write nothing and answer kZOK.
    ZResult writeVersionHeader(int32_t major, int32_t minor, int32_t patch);
    // Record 128: the count of the bytes, then the bytes.
    ZResult writeChannelData(int64_t channel, const void* bytes, uint64_t count);
    // Record 129: the channel, the parameters' length and bytes.
    ZResult writeChannelOpen(int64_t channel, const ZData* parameters);
    // Record 130: the channel.
    ZResult writeChannelClose(int64_t channel);
    // Record 131.
    ZResult writeMarker();
    // One timed packet with this payload, written with one write. Every
    // write answers kZOK without writing after close.
    ZResult writeRecord(uint8_t type, int64_t channel, const void* bytes, uint64_t length);
    void pauseClock();
    void resumeClock();
    // Writes the end record and the trailer with info's entries and
    // "duration", flushes, and lets the stream go whatever happened.
    ZResult close(const ZDictionary* info);

    // The recording clock (microseconds).
    int64_t clockValue();

protected:
    TLPRecording() = default;
    ~TLPRecording() override;

private:
    int64_t clockValueLocked();
    ZResult writeRecordLocked(uint8_t type, int64_t channel, const void* bytes, uint64_t length);
    ZResult writeFinalRecordLocked(const ZDictionary* info);

    std::mutex m_lock;  // guards everything below
    ZRef<TLPClock> m_clock;
    ZRef<ZOutputStream> m_stream;  // null after close
    int m_syncDescriptor = -1;     // the file createAtPath made (owned by the stream), synced by close
    bool m_hasHeader = false;
    bool m_isClockStarted = false;
    int64_t m_clockBase = 0;
    int64_t m_clockStart = 0;
    int32_t m_rateNumerator = 1;
    int32_t m_rateDenominator = 1;
    bool m_isClockPaused = false;
    int64_t m_pausedValue = 0;
    int64_t m_lastTimestamp = 0;
};

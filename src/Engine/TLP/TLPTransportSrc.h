// TLPTransportSrc: the receiving half of one protocol connection. A reader
// thread "TLPTransportSrc" reads the input stream and cuts it into
// channel-zero records (single-stream mode) or multichannel packets, then
// hands each unit to whoever registered for it: records to the record
// listeners, channel data to the channel's handler, control packets to their
// listener lists. It answers the peer's ack requests through the
// TLPTransportDest, passes acks and network values to it, can be paused, and
// plays back recordings paced by their time stamps.
//
// Limits: a record's length, a packet's payload and the channel-0 buffer
// have caps the owner sets (tight before authentication). Buffers grow with
// arriving bytes, never to an announced length; a unit over its cap, a
// negative length or a record shorter than its code ends the connection
// (the error listeners get kZErrFail) with a log line. A complete packet too
// short for its fields is logged and skipped.
//
// Listeners are selectors performed in order of registration, each with the
// lock released (arguments by list are in TLPTransportSrcList). A delivery
// goes to the listeners registered when it began, each target kept alive
// for its call: one that removes its listeners and goes away meanwhile is
// still called once, and freed after. Handlers' receiveData runs with the
// lock released too.
//
// Threads: every operation may come from any thread and takes m_lock
// (recursive). Lock order: this object, then the TLPTransportDest, then its
// writer.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class MMultichannelSource;
class MTLPTransportCallback;
class TLPClock;
class TLPTransportChannelInfo;
class TLPTransportDest;
class TLPVersion;
class ZCondition;
class ZDictionary;
class ZInputStream;
class ZSelector;
class ZSelectorArg;
class ZThread;
struct TLPPacket;

// The listener lists and what each is performed with.
enum class TLPTransportSrcList : int {
    kRecords,              // code (uint32), body (ZData, borrowed for the call)
    kErrors,               // result code
    kNetInfoRequest,       // interval (int64)
    kAuthRequest,          // method (uint32), dictionary or null
    kAuthResult,           // result (int32)
    kChannelPriority,      // channel (int64), priority (uint8)
    kSASRequest,           // nothing
    kCurtainMode,          // set (bool), message (ZString) or null
    kCurtainStatus,        // isLocked (bool), lockAvailable (bool), flags (uint32)
    kCurtainQuery,         // nothing
    kPeerInfo,             // dictionary
    kRecordedChannelOpen,  // channel (int64), parameters (ZData)
    kRecordedChannelClose, // channel (int64)
    kRecordedMarker,       // nothing
    kRecordedEnd,          // nothing
    kCount
};

class TLPTransportSrc : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    enum State : int32_t { kPaused = 0, kRunning = 1, kStreamDropped = 2, kCancelled = 3 };

    static constexpr uint64_t kReadSize = 8192;
    static constexpr uint64_t kInitialReceiveCapacity = 32768;
    static constexpr double kWaitLimit = 60.0;
    // Acks are never asked for more often than this (microseconds).
    static constexpr int64_t kMinAckInterval = 10000;
    // A timed packet this late (microseconds) re-anchors the playback clock.
    static constexpr int64_t kLateThreshold = 100000;
    // Time stamps beyond this (about 36,000 years) are refused; the playback
    // clock stops there.
    static constexpr int64_t kMaxTimestamp = int64_t(1) << 60;
    static constexpr uint64_t kDefaultMaxRecordLength = 4 << 20;
    static constexpr uint64_t kDefaultMaxPacketPayload = 1 << 20;
    static constexpr uint64_t kDefaultMaxChannelZeroBuffer = 4 << 20;
    // The result of a recording whose information cannot be read.
    static constexpr int32_t kErrBadPlaybackInfo = -10143;

    // A source in state running, with the destination (retained; may be
    // null when the source never acks). The clock defaults to the system's.
    static ZRef<TLPTransportSrc> initWithDest(TLPTransportDest* dest, TLPClock* clock = nullptr);
    void* conformsTo(ZClassName name) override;

    // The caps; 0 leaves a cap as it is.
    void setLimits(uint64_t maxRecordLength, uint64_t maxPacketPayload, uint64_t maxChannelZeroBuffer);
    void addListener(TLPTransportSrcList list, ZRef<ZSelector> listener);
    void removeListenersForTarget(const MObject* target);

    // Logs "replacing transport streams" and reads from the stream next; its
    // socket's own multichannel source is used when it has one.
    void replaceTransportStreams(ZInputStream* stream);
    // From a record listener on the reader thread, in multichannel mode on
    // a plain stream: the bytes already read past the packet being
    // delivered. They are no longer parsed here; the caller puts them in
    // front of the stream that takes over (replaceTransportStreams).
    std::vector<uint8_t> takeUnparsedInput();
    // Starts the reader thread once.
    ZResult start();
    void useVarintFraming();
    void useMultichannel();
    void pause();
    void resume();
    bool isPaused();
    // Final: the reader ends without telling the error listeners.
    void dropStream();
    // MCancellable. Final: cancels the stream and the reader, drops handlers.
    void cancel() override;
    bool isFinished();
    // Waits until the reader thread has ended (never from the reader itself).
    void waitUntilReaderEnds();

    // The first entry of a channel wins; handler and parameters retained.
    void addChannelHandler(int64_t channel, MTLPTransportCallback* handler, MObject* parameters);
    void removeHandlerForChannel(int64_t channel);
    void removeHandler(MTLPTransportCallback* handler);
    void removeAllHandlers();
    ZRef<TLPTransportChannelInfo> channelInfoForChannel(int64_t channel);

    int64_t lastDataTime();
    uint64_t receivedTotal();
    // Seconds: -1 when acking is off or its interval is not positive, 0 when
    // an ack is due, else the time until it is.
    double timeUntilNextAck();

    // Reads the version and the trailer's dictionary of a recording on a
    // seekable stream and makes it the input (multichannel); the owner then
    // starts the reader. kErrBadPlaybackInfo when either cannot be read.
    ZResult startPlayback(ZInputStream* stream, TLPVersion& version, ZRef<ZDictionary>& info);
    // kZErrInvalidArguments unless both are positive.
    ZResult setPlaybackRate(int32_t numerator, int32_t denominator);
    int64_t playbackTime();

    // One read step (for a caller that runs no reader thread).
    ZResult readOnce(double timeout);

protected:
    TLPTransportSrc();
    ~TLPTransportSrc() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    void run();
    bool isFinishedLocked() const { return m_state >= kStreamDropped; }
    ZResult readStepLocked(Lock& lock, double wait);
    ZResult readRecordLocked(Lock& lock, double wait);
    ZResult readMultichannelLocked(Lock& lock, double wait);
    // Reads exactly length bytes into m_recordBody, growing it as they come.
    ZResult readRecordBodyLocked(Lock& lock, ZInputStream* stream, uint64_t length);
    void deliverRecordLocked(Lock& lock, uint32_t code, const uint8_t* body, uint64_t length);
    ZResult parsePacketsLocked(Lock& lock);
    ZResult parseChannelZeroLocked(Lock& lock);
    ZResult dispatchLocked(Lock& lock, const TLPPacket& packet);
    ZResult dispatchDataLocked(Lock& lock, int64_t channel, const uint8_t* bytes, uint64_t length);
    ZResult paceLocked(int64_t timestamp);
    void maybeSendAckLocked();
    void waitWhilePausedLocked();
    int64_t playbackClockLocked();
    // Performs the list's listeners with the lock released.
    void fireLocked(Lock& lock, TLPTransportSrcList list, const std::vector<ZSelectorArg>& args);
    ZResult readPlaybackInfoLocked(ZInputStream* stream, TLPVersion& version, ZRef<ZDictionary>& info);

    std::recursive_mutex m_lock;  // guards everything below
    ZRef<ZCondition> m_wake;      // set by cancel and dropStream; every wait waits on it
    ZRef<TLPClock> m_clock;
    ZRef<TLPTransportDest> m_dest;
    ZRef<ZInputStream> m_input;
    ZRef<MMultichannelSource> m_packetSource;
    ZRef<ZThread> m_thread;
    int32_t m_state = kRunning;
    bool m_isVarint = false;
    bool m_isMultichannel = false;
    uint64_t m_maxRecordLength = kDefaultMaxRecordLength;
    uint64_t m_maxPacketPayload = kDefaultMaxPacketPayload;
    uint64_t m_maxChannelZeroBuffer = kDefaultMaxChannelZeroBuffer;
    std::vector<uint8_t> m_receive;      // multichannel bytes not yet parsed
    uint64_t m_packetEnd = 0;            // while a packet is delivered: where it ends in m_receive
    bool m_wasLastReadFull = false;      // the last read filled its buffer: read again before waiting
    std::vector<uint8_t> m_channelZero;  // channel-0 bytes not yet parsed
    std::vector<uint8_t> m_recordBody;   // single-stream record being read
    uint8_t m_header[10] = {};           // a record header read so far, kept across timeouts
    uint64_t m_headerCount = 0;
    std::vector<ZRef<TLPTransportChannelInfo>> m_channels;
    bool m_isAcking = false;
    int64_t m_ackInterval = 0;
    uint64_t m_received = 0;
    int64_t m_lastDataTime = 0;
    int64_t m_lastAckTime = 0;
    // Playback clock.
    bool m_isClockStarted = false;
    int64_t m_clockBase = 0;
    int64_t m_clockStart = 0;
    int32_t m_rateNumerator = 1;
    int32_t m_rateDenominator = 1;
    bool m_isClockPaused = false;
    int64_t m_pausedValue = 0;
    int64_t m_lastTimestamp = 0;
    std::vector<ZRef<ZSelector>> m_listeners[static_cast<int>(TLPTransportSrcList::kCount)];
};

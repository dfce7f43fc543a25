// TLPSoundServer: the channel module that lets a viewer hear what the
// computer plays, on channels whose service name begins with "SOUND".
//
// After the viewer's hello it opens a capture source of its own (the first
// registered "ZAudioIn": a loopback capture of the default playback device),
// offers every format it can make (compressed ones where a registered audio
// encoder makes them, the capture's PCM types and their conversions), and
// waits for the viewer's choice. It then runs capture, an optional
// converter, an optional encoder and a thread of its own, "TLPSoundServer",
// which sends each captured piece as a sample message. Acknowledgements tell
// how much sound the viewer holds: no sample is sent while that is more than
// 2 s (less the time since the report), and silence beyond 5 s is not sent.
// When capture must be set up again (the default playback device changed) a
// viewer of version 2 or later gets a new format list; an older one is told
// that sound has stopped.
//
// Threads: the module lock guards every field. handleMessage runs under it
// on the transport's reader thread; the sound thread holds it except while
// it waits for a sample and while a message is written; a restart runs on
// the channel's run loop (the main thread without one). Capture callbacks
// take only the proxy's lock. stopSound waits for the sound thread with the
// lock released.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "Engine/TLP/Server/TLPServerModule.h"

class MDataCoding;
class TLPAudioInProxy;
class TLPClock;
class TLPSoundPipeInfo;
class TLPTransportSrc;
class ZAudioIn;
class ZBinaryEncoder;
class ZMediaSample;
class ZMediaTransform;
class ZMediaType;
class ZOutputStream;
class ZPCMConverter;
class ZRunLoop;
class ZString;
class ZThread;
class ZWaitHandle;

class TLPSoundServer : public TLPServerModule {
    Z_DECLARE_CLASS();

public:
    // The version sent in the format list.
    static constexpr int64_t kServerVersion = 2;
    // The request codes the format list says the server accepts.
    static constexpr int64_t kReinitRequestCode = 8;
    // The channel output's priority: sound goes ahead of other channels.
    static constexpr int32_t kOutputPriority = 9;
    // Silence is sent for this long, then dropped, microseconds.
    static constexpr int64_t kSilenceSentMicroseconds = 5000000;
    // No sample goes out while the viewer holds more sound than this.
    static constexpr int64_t kMaxClientBufferMicroseconds = 2000000;
    // Sent samples are remembered for acknowledgement this long; older
    // entries are dropped, so a viewer that stops acknowledging costs
    // bounded memory.
    static constexpr int64_t kAckHistorySpanMicroseconds = 5000000;
    // The capture must be set up again (also reported as -4100).
    static constexpr int32_t kErrAudioReinit = -10123;
    static constexpr int32_t kErrAudioReinitOther = -4100;

    // The registry's creator: a module on the system clock.
    static ZRef<ZObject> create();
    // A module timed by the clock (null: the system clock).
    static ZRef<TLPSoundServer> createWithClock(TLPClock* clock);

    void* conformsTo(ZClassName name) override;

    // TLPServerModule.
    bool acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) override;
    bool requiresAuthentication() override { return true; }
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override;
    void start(TLPChannelParams* params) override;
    // Stops sound, closes the output and leaves the transport source. Any
    // thread but the sound thread.
    void stop() override;

    // What the module holds, for inspection.
    bool isPlaying();
    uint64_t ackHistoryCount();

protected:
    explicit TLPSoundServer(TLPClock* clock);
    ~TLPSoundServer() override;

    // A new capture source: the first registered "ZAudioIn", or null.
    virtual ZRef<ZAudioIn> makeAudioIn();
    // Whether the system has a default playback device (logged).
    virtual bool hasDefaultOutputDevice();
    // The clock's time, microseconds.
    int64_t now();

private:
    struct AckEntry {
        double timestamp;  // the sent sample's, seconds (-1 without one)
        int64_t sentAt;    // microseconds
    };

    ZResult initAudioInLocked();
    void sendServerFormatsLocked(Lock& lock);
    static bool encoderOffersSubtype(int32_t subtype);
    void startPlaybackLocked(Lock& lock);
    ZResult startWithClientFormatsLocked();
    // Tries one pipe for the client format; kZOK when capture, converter and
    // encoder are set up for it.
    ZResult setUpPipeLocked(TLPSoundPipeInfo* pipe, ZMediaType* format);
    void soundThread();
    ZResult sampleLoopLocked(Lock& lock);
    ZResult sendSampleLocked(Lock& lock, ZMediaSample* sample);
    static bool isSilent(ZMediaSample* sample);
    void handleAckLocked(double timestamp, int64_t bufferedMicroseconds);
    void trimAckHistoryLocked(int64_t now);
    void stopSoundLocked(Lock& lock, bool closeStream);
    void restartSound();
    ZResult sendSoundMessageLocked(Lock& lock, MDataCoding* message);
    void sendErrorLocked(Lock& lock, int32_t code, const char* text);

    ZRef<TLPClock> m_clock;
    ZRef<ZWaitHandle> m_sampleEvent;       // wakes the sound thread
    int64_t m_channel = -1;
    ZRef<ZBinaryEncoder> m_messageEncoder; // one buffer for every outgoing message
    bool m_isStopped = false;              // stop has run: messages are ignored
    ZRef<ZRunLoop> m_runLoop;              // where restarts run; null: the main thread
    ZRef<TLPTransportSrc> m_transportSource;
    ZRef<ZOutputStream> m_output;          // the channel's output, cancelled by stop

    bool m_isPlaying = false;
    ZRef<ZAudioIn> m_audioIn;
    ZRef<ZMediaTransform> m_audioEncoder;  // null: PCM goes out as it is
    ZRef<ZString> m_codecName;             // "aac" or "opus" once an encoder was chosen
    std::vector<ZRef<ZMediaType>> m_serverFormats;
    std::vector<ZRef<TLPSoundPipeInfo>> m_pipes;  // entry by entry, how m_serverFormats are made
    int64_t m_clientVersion = 0;
    std::vector<ZRef<ZMediaType>> m_clientFormats;
    int64_t m_formatIndex = -1;
    ZRef<ZThread> m_thread;
    ZRef<TLPAudioInProxy> m_proxy;
    ZRef<ZPCMConverter> m_converter;
    std::deque<AckEntry> m_ackHistory;     // oldest first
    int64_t m_clientBufferTime = 0;        // microseconds, from the last matching acknowledgement
    int64_t m_lastAckTime = 0;             // when it came; 0: none yet
    int64_t m_silenceStart = -1000000;     // start of the silent run; negative: none
    bool m_isSkippingSilence = false;
};

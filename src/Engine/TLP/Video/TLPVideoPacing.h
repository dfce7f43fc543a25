// TLPVideoPacing: how fast the video thread may send, and at what quality
// or bitrate. Frames that ask for an acknowledgement are kept in flight,
// oldest first, until the viewer acknowledges them; while more than the
// window are in flight the frame loop may not take a new frame, and each
// check that finds it full counts as blocked. Once per adaptation interval
// the count decides: many blocked checks lower the quality (or the
// bitrate), none raise it.
//
// Plain state without a lock: the video module owns one and guards it with
// its module lock. The clock is passed in, so the rules run on any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class TLPVideoPacing {
public:
    // One sent frame waiting for its acknowledgement.
    struct InFlight {
        double sampleTime = 0;  // the sample's time stamp, seconds
        double sendTime = 0;    // wall clock when sent, seconds
        int64_t size = 0;       // bytes of the frame message
    };

    // What an encoder lets the adaptation steer.
    enum class Control { kNone, kQuality, kRate };

    // What one adaptation step changed.
    struct Change {
        bool isQualityChanged = false;
        bool isBitrateChanged = false;
    };

    static constexpr int64_t kWindow = 3;
    static constexpr int64_t kBlockedLimit = 20;
    static constexpr int64_t kAdaptationInterval = 500000;  // microseconds
    static constexpr double kInitialQuality = 0.5;
    static constexpr double kMinQuality = 0.5;
    static constexpr double kQualityDown = 0.1;
    static constexpr double kQualityUp = 0.05;
    static constexpr int64_t kInitialBitrate = 307200;  // bytes per second
    static constexpr int64_t kMinBitrate = 153600;
    static constexpr int64_t kMaxBitrate = 4194304;
    static constexpr int64_t kBitrateStep = 10240;
    static constexpr double kBitrateBackoff = 0.7;

    // Whether the frame loop may read the next capture sample.
    bool mayTakeFrame() const { return m_mayTakeFrame; }
    void setMayTakeFrame(bool mayTake) { m_mayTakeFrame = mayTake; }

    // The pacing check: nothing while a frame may be taken; otherwise a
    // full window counts one blocked check, and an open one lets the next
    // frame be taken.
    void checkWindow();

    // A frame that asked for an acknowledgement went out.
    void frameSent(const InFlight& frame);
    // Takes the oldest frame in flight into out; false when none is (an
    // acknowledgement without a frame).
    bool acknowledge(InFlight& out);

    size_t inFlightCount() const { return m_inFlight.size(); }
    int64_t blockedCount() const { return m_blockedCount; }

    // One step before a frame is encoded, at the monotonic time now.
    Change adapt(Control control, int64_t nowMicroseconds);

    double quality() const { return m_quality; }
    int64_t bitrate() const { return m_bitrate; }

private:
    std::deque<InFlight> m_inFlight;
    bool m_mayTakeFrame = false;
    int64_t m_blockedCount = 0;
    int64_t m_lastAdaptation = 0;
    double m_quality = kInitialQuality;
    int64_t m_bitrate = kInitialBitrate;
};

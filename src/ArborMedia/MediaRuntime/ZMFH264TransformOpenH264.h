// ZMFH264TransformOpenH264: a "hardware" H.264 encoder transform of the
// in-process media runtime, running OpenH264 underneath. NV12 comes in
// (converted with libyuv, rows read at the input type's default stride),
// Annex B comes out: optionally with 3-byte start codes after the first unit
// and an access-unit delimiter in front of each frame. Codec properties map
// onto the library: the QP (its four equal lanes) or the 0..100 quality onto
// a fixed QP, the GOP size onto the intra period, a forced key frame onto an
// IDR frame; the B-picture count is not supported (kZMFNotImplemented).
//
// Synchronous, or asynchronous with its own event thread posting need-input
// and have-output events. What the transform receives (codec properties,
// the chosen types, messages) goes into a ZMFH264TransformRecord shared by
// every transform an activation object makes, so tests can read it.
//
// Threads: every operation takes the transform's lock; the event thread
// calls the waiting callback with the lock released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborMedia/MediaRuntime/ZMFTransform.h"

class ZMFRuntime;

struct ZMFH264StandInOptions {
    ZMFGuid clsid = kZMFIntelH264Clsid;
    std::u16string friendlyName;    // empty: the activation object has none
    bool isAsync = false;
    bool isHardware = true;
    bool hasShortStartCodes = false;  // 00 00 01 before every unit but the first
    bool hasDelimiters = false;       // an access-unit delimiter before each frame
    bool failsActivation = false;
    // After this many frames (when not negative) input fails: a synchronous
    // transform refuses it, an asynchronous one posts an error event.
    int32_t failAfterFrames = -1;
    // Off: the record keeps no messages, values or types (a long run's
    // messages would pile up); it still counts frames and activations.
    bool isRecording = true;
};

// What the transforms of one activation object received. Any thread.
class ZMFH264TransformRecord : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMFH264TransformRecord> create(bool isRecording = true);
    void* conformsTo(ZClassName name) override;

    // The last value set for a codec property; false when never set.
    bool codecValue(const ZMFGuid& api, ZMFVariant* out) const;
    // The last output and input types set (copies), or null.
    ZRef<ZMFMediaType> outputType() const;
    ZRef<ZMFMediaType> inputType() const;
    std::vector<ZMFMessage> messages() const;
    int32_t framesIn() const;
    int32_t activations() const;

    void noteValue(const ZMFGuid& api, const ZMFVariant& value);
    void noteOutputType(ZMFMediaType* type);
    void noteInputType(ZMFMediaType* type);
    void noteMessage(ZMFMessage message);
    void noteFrame();
    void noteActivation();

protected:
    explicit ZMFH264TransformRecord(bool isRecording) : m_isRecording(isRecording) {}
    ~ZMFH264TransformRecord() override = default;

private:
    const bool m_isRecording;
    mutable std::mutex m_lock;  // guards everything below
    std::map<ZMFGuid, ZMFVariant> m_values;
    ZRef<ZMFMediaType> m_outputType;
    ZRef<ZMFMediaType> m_inputType;
    std::vector<ZMFMessage> m_messages;
    int32_t m_framesIn = 0;
    int32_t m_activations = 0;
};

class ZMFH264TransformOpenH264 : public ZMFTransform {
    Z_DECLARE_CLASS();

public:
    // Offers one such transform in the runtime under the video-encoder
    // category (NV12 to H.264); answers the record its transforms fill.
    static ZRef<ZMFH264TransformRecord> addTo(ZMFRuntime* runtime, const ZMFH264StandInOptions& options);
    static ZRef<ZMFH264TransformOpenH264> create(const ZMFH264StandInOptions& options,
                                                  ZMFH264TransformRecord* record);
    void* conformsTo(ZClassName name) override;

    ZMFStatus inputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) override;
    ZMFStatus outputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) override;
    ZMFStatus setInputType(ZMFMediaType* type) override;
    ZMFStatus setOutputType(ZMFMediaType* type) override;
    ZMFStatus outputStreamInfo(ZMFOutputStreamInfo* out) override;
    ZMFStatus streamCount(uint32_t* outInputs, uint32_t* outOutputs) override;
    ZMFStatus processMessage(ZMFMessage message, ZObject* parameter) override;
    ZMFStatus processInput(ZMFSample* sample) override;
    ZMFStatus processOutput(ZMFOutputBuffer* buffer) override;
    ZMFStatus isSupported(const ZMFGuid& api) override;
    ZMFStatus setValue(const ZMFGuid& api, const ZMFVariant& value) override;
    ZMFStatus value(const ZMFGuid& api, ZMFVariant* out) override;
    bool hasEventGenerator() override;
    ZMFStatus beginGetEvent(MMFAsyncCallback* callback) override;
    ZMFStatus endGetEvent(uint32_t* outType, ZMFStatus* outStatus) override;
    ZMFStatus shutdown() override;
    ZMFStatus shutdownStatus(ZMFStatus* out) override;

protected:
    ZMFH264TransformOpenH264(const ZMFH264StandInOptions& options, ZMFH264TransformRecord* record);
    ~ZMFH264TransformOpenH264() override;

private:
    struct Native;
    struct Output {
        std::vector<uint8_t> bytes;
        int64_t time = 0;
        int64_t duration = 0;
    };
    struct Event {
        uint32_t type = 0;
        ZMFStatus status = kZMFOK;
    };

    ZMFStatus openEncoderLocked();
    ZMFStatus encodeLocked(ZMFSample* sample);
    void applyQpLocked();
    void postEventLocked(uint32_t type, ZMFStatus status);
    void stopEventThread(std::unique_lock<std::mutex>& lock);

    // What the event thread shares with the transform: it outlives the
    // transform when the callback's release on that thread drops the last
    // reference.
    struct Shared {
        std::mutex lock;                  // guards the transform's state
        std::condition_variable changed;  // events, callback or shutdown changed
        std::deque<Event> events;
        ZRef<MMFAsyncCallback> callback;  // waiting for the next event
        bool isShutdown = false;
    };
    static void runEvents(std::shared_ptr<Shared> shared);

    const ZMFH264StandInOptions m_options;
    ZRef<ZMFH264TransformRecord> m_record;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::mutex& m_lock = m_shared->lock;  // guards everything below
    Native* m_native = nullptr;         // the library's encoder; null until the input type
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_stride = 0;
    bool m_hasOutputType = false;
    int32_t m_qp = 26;
    uint32_t m_gopSize = 0;             // 0: the library's own
    bool m_isLowLatency = false;
    bool m_forcesKeyFrame = false;
    int32_t m_frames = 0;
    std::deque<Output> m_outputs;
    std::thread m_eventThread;          // stands in for the platform's work queue
    bool m_isStreaming = false;
};

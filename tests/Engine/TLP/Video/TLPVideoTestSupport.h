// Helpers of the video channel tests: an output that cuts what the module
// writes into message bodies (and can hold writes back), bodies built from
// the message classes, and stand-ins for the mouse monitor, the display
// manager, the screen locker and a hardware encoder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Input/MMouseEventsMonitor.h"
#include "ArborMedia/Input/ZCursorImage.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Platform/Input/ZScreenLocker.h"

namespace TLPVideoTest {

using Bytes = std::vector<uint8_t>;

// What a module writes, cut into message bodies. While held, a write waits
// (the module has its lock released then) until released.
class RecordingOutput : public ZOutputStream {
public:
    static ZRef<RecordingOutput> create() { return ZRef<RecordingOutput>(new RecordingOutput); }

    ZResult write(const void* bytes, uint64_t length) override {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_waitingWrites;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_isHeld; });
        --m_waitingWrites;
        const auto* in = static_cast<const uint8_t*>(bytes);
        m_pending.insert(m_pending.end(), in, in + length);
        const size_t before = m_bodies.size();
        for (;;) {
            ZByteBuffer reader(m_pending.data(), m_pending.size());
            int64_t size = 0;
            if (reader.readVarint(&size).failed() || size < 0 || reader.remaining() < static_cast<uint64_t>(size))
                break;
            const uint8_t* body = reader.currentPointer();
            m_bodies.emplace_back(body, body + size);
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + static_cast<ptrdiff_t>(reader.position() + static_cast<uint64_t>(size)));
        }
        std::vector<int> completed;
        for (size_t i = before; i < m_bodies.size(); ++i)
            completed.push_back(codeOf(m_bodies[i]));
        m_writeCodes.push_back(std::move(completed));
        m_changed.notify_all();
        return kZOK;
    }
    // Per write, the codes of the bodies it completed.
    std::vector<std::vector<int>> writeCodes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_writeCodes;
    }

    // Waits up to the seconds until count bodies have arrived.
    bool waitForCount(size_t count, double seconds = 20.0) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return m_bodies.size() >= count; });
    }
    // Waits up to the seconds until the bodies so far satisfy the predicate.
    bool waitUntil(const std::function<bool(const std::vector<Bytes>&)>& predicate, double seconds = 20.0) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return predicate(m_bodies); });
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bodies.size();
    }
    Bytes body(size_t index) {
        std::lock_guard<std::mutex> guard(m_lock);
        return index < m_bodies.size() ? m_bodies[index] : Bytes();
    }
    // The codes of the bodies so far.
    std::vector<int> codes() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<int> out;
        for (const Bytes& body : m_bodies)
            out.push_back(codeOf(body));
        return out;
    }

    void holdWrites() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isHeld = true;
    }
    void releaseWrites() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isHeld = false;
        m_changed.notify_all();
    }
    // Waits until a write waits on the hold.
    bool waitForHeldWrite(double seconds = 20.0) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_waitingWrites > 0; });
    }

    static int codeOf(const Bytes& body) {
        ZRef<ZBinaryDecoder> decoder;
        uint8_t code = 0;
        if (ZBinaryDecoder::createWithBytes(body.data(), body.size(), decoder).failed() ||
            decoder->decodeUInt8(&code, 0, 0).failed())
            return -1;
        return code;
    }

private:
    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    Bytes m_pending;
    std::vector<Bytes> m_bodies;
    std::vector<std::vector<int>> m_writeCodes;
    bool m_isHeld = false;
    int m_waitingWrites = 0;
};

// The body of a message.
inline Bytes bodyOf(MDataCoding& message) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_EQ(message.encodeWithCoder(*encoder), kZOK);
    const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
    return Bytes(bytes, bytes + encoder->data()->length());
}

// A body of only the code.
inline Bytes codeBody(uint8_t code) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_EQ(encoder->encodeUInt8(code, 0), kZOK);
    const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
    return Bytes(bytes, bytes + encoder->data()->length());
}

// The body framed for the channel: its varint length first.
inline Bytes framed(const Bytes& body) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(out->writeVarint(static_cast<int64_t>(body.size())), kZOK);
    EXPECT_EQ(out->write(body.data(), body.size()), kZOK);
    return Bytes(out->bytes(), out->bytes() + out->length());
}

// The body decoded as a message of class M, or null.
template <typename M>
ZRef<M> decodeAs(const Bytes& body) {
    ZRef<ZBinaryDecoder> decoder;
    if (ZBinaryDecoder::createWithBytes(body.data(), body.size(), decoder).failed())
        return nullptr;
    ZRef<M> message = M::init();
    if (message->decodeWithCoder(*decoder).failed())
        return nullptr;
    return message;
}

// A BGRA32 bitmap of the size filled with the value.
inline ZRef<ZBitmap> filledBitmap(int64_t width, int64_t height, uint8_t value) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    bitmap->setSize(ZIntSize{width, height});
    for (int64_t y = 0; y < height; ++y)
        std::memset(bitmap->rowAddress(y), value, static_cast<size_t>(width * 4));
    return ZRef<ZBitmap>(bitmap.get());
}

// A mouse monitor the test drives; its listeners run on the caller's thread.
class FakeMonitor : public ZObject, public MMouseEventsMonitor {
public:
    static constexpr char kClassName[] = "FakeMonitor";
    ZClassName className() const override { return kClassName; }
    static ZRef<FakeMonitor> create() { return ZRef<FakeMonitor>(new FakeMonitor); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeMonitor, ZObject, MMouseEventsMonitor>(this, name);
    }

    ZResult start() override {
        ++starts;
        return kZOK;
    }
    void stop() override { ++stops; }
    ZResult currentCursor(ZRef<ZBitmap>& bitmap, ZIntPoint& hotspot, double& scale) override {
        if (!cursor)
            return kZErrFail;
        bitmap = cursor;
        hotspot = cursorHotspot;
        scale = 1.0;
        return kZOK;
    }

    void move(double x, double y) { positionListeners.fire(ZValue::valueWithPoint(ZPoint{x, y})); }
    void shape(ZBitmap* bitmap, ZIntPoint hotspot, double scale = 1.0) {
        cursorListeners.fire(ZCursorImage::imageWithBitmap(bitmap, hotspot, scale));
    }
    void visibility(int64_t isVisible) { visibilityListeners.fire(isVisible); }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    ZRef<ZBitmap> cursor;  // null: currentCursor fails
    ZIntPoint cursorHotspot;

protected:
    FakeMonitor() = default;
    ~FakeMonitor() override = default;
};

// A display manager over a fixed configuration (or none).
class FakeDisplayManager : public TLDisplayManager {
public:
    static ZRef<FakeDisplayManager> create(const std::vector<TLMonitorDescription>* monitors) {
        ZRef<FakeDisplayManager> manager(new FakeDisplayManager);
        ZRef<TLDisplayConfig> config;
        if (monitors) {
            config = TLDisplayConfig::config();
            config->fillWithMonitors(*monitors);
        }
        manager->setCurrentConfig(config);
        return manager;
    }
    void startListening() override { ++listeningStarts; }
    void stopListening() override { ++listeningStops; }
    ZResult applyMode(uint32_t, const TLDisplayMode*) override { return kZErrFail; }

    std::atomic<int> listeningStarts{0};
    std::atomic<int> listeningStops{0};

protected:
    FakeDisplayManager() = default;
    ~FakeDisplayManager() override = default;
};

// A screen locker that records what it was asked.
class FakeLocker : public ZObject, public ZScreenLocker {
public:
    static constexpr char kClassName[] = "FakeLocker";
    ZClassName className() const override { return kClassName; }
    static ZRef<FakeLocker> create(bool isAvailable) {
        ZRef<FakeLocker> locker(new FakeLocker);
        locker->m_isAvailable = isAvailable;
        return locker;
    }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeLocker, ZObject, ZScreenLocker>(this, name);
    }
    ZResult lock(const ZString*, uint32_t) override {
        ++calls;
        m_isLocked = true;
        return kZOK;
    }
    ZResult unlock() override {
        ++calls;
        m_isLocked = false;
        return kZOK;
    }
    bool isLocked() override {
        ++calls;
        return m_isLocked;
    }
    bool isAvailable() override {
        ++calls;
        return m_isAvailable;
    }

    std::atomic<int> calls{0};

private:
    std::atomic<bool> m_isLocked{false};
    bool m_isAvailable = true;
};

// A registered video encoder that offers the H.264 and HEVC parameters and
// a hardware answer as the test sets them.
class FakeHardwareEncoder : public ZObject, public MH264EncoderParams, public MHEVCEncoderParams,
                            public MHardwareCodecParams {
public:
    static constexpr char kClassName[] = "FakeHardwareEncoder";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create() { return ZRef<ZObject>(new FakeHardwareEncoder); }

    static inline std::atomic<bool> s_isH264Hardware{false};
    static inline std::atomic<bool> s_isHEVCHardware{false};

    void* conformsTo(ZClassName name) override {
        if (name == MH264EncoderParams::kClassName)
            return s_isH264Hardware ? static_cast<MH264EncoderParams*>(this) : nullptr;
        if (name == MHEVCEncoderParams::kClassName)
            return s_isHEVCHardware ? static_cast<MHEVCEncoderParams*>(this) : nullptr;
        return ZConformsToChain<FakeHardwareEncoder, ZObject, MHardwareCodecParams>(this, name);
    }

    // MH264EncoderParams and MHEVCEncoderParams: nothing the probe asks.
    ZH264Resolution maxResolution() override { return ZH264Resolution{}; }
    int32_t maxMacroblocks() override { return 0; }
    ZResult profileAndLevel(int32_t*, int32_t*) override { return kZErrNotImplemented; }
    ZResult setProfileAndLevel(int32_t, int32_t) override { return kZErrNotImplemented; }
    bool queryFlag() override { return false; }
    ZRef<ZObject> queryObject() override { return nullptr; }
    int64_t pendingFrameCount() override { return 0; }
    ZResult setKeyFrameInterval(int32_t) override { return kZErrNotImplemented; }
    ZResult keyFrameInterval(int32_t*) override { return kZErrNotImplemented; }
    ZResult setKeyFrameDuration(double) override { return kZErrNotImplemented; }
    ZResult keyFrameDuration(double*) override { return kZErrNotImplemented; }
    ZResult furtherRequest() override { return kZErrNotImplemented; }
    ZResult setBFramesAllowed(bool) override { return kZErrNotImplemented; }
    // MHardwareCodecParams.
    bool hardwareAvailable() override { return true; }
    ZResult setUseHardware(bool) override { return kZOK; }
    ZResult setRequireHardware(bool) override { return kZOK; }
    bool usesHardware() override { return true; }
};

}  // namespace TLPVideoTest

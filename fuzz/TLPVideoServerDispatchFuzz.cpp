// Arbitrary message bodies as a viewer sends them on the video channel, each
// decoded and handled by the video module's thread. The input is a run of
// bodies, each a length byte and up to that many bytes; the stream around
// them is well formed (its framing has a fuzz target of its own). A
// lock-screen request with a known text follows them; when the locker sees
// it, every message before it has been handled, and the module stops.
//
// Start-video requests start video for real over a capture source of small
// frames and the registry's encoders, so the request's fields reach the
// codec choice, the picture sizes and the frame loop; waits between source
// retries and hardware passes return at once.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "ArborMedia/Capture/ZVideoIn.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Video/TLPVideoLockScreen.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Platform/Input/ZScreenLocker.h"

namespace {

void discard(void*, const char*, size_t) {}

constexpr char kSentinel[] = "end of input";

// Takes every write.
class NullOutput : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

// Answers lock requests and tells when the sentinel's arrives.
class SentinelLocker : public ZObject, public ZScreenLocker {
public:
    static constexpr char kClassName[] = "SentinelLocker";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<SentinelLocker, ZObject, ZScreenLocker>(this, name);
    }
    ZResult lock(const ZString* message, uint32_t) override {
        if (message && message->UTF8String() && std::strcmp(message->UTF8String(), kSentinel) == 0) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_isReached = true;
            m_reached.notify_all();
        }
        return kZOK;
    }
    ZResult unlock() override { return kZOK; }
    bool isLocked() override { return false; }
    bool isAvailable() override { return true; }
    bool waitForSentinel() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_reached.wait_for(lock, std::chrono::seconds(30), [&] { return m_isReached; });
    }

private:
    std::mutex m_lock;  // guards m_isReached
    std::condition_variable m_reached;
    bool m_isReached = false;
};

// A capture source of 32 x 16 BGRA frames, each changed all over, that fails
// every third start.
class SmallFrames : public ZVideoIn, public MVideoInScreenCapture {
public:
    static constexpr char kClassName[] = "SmallFrames";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<SmallFrames, ZVideoIn, MVideoInScreenCapture>(this, name);
    }
    ZRef<ZArray> outputTypes() override { return ZArray::array(); }
    ZResult setOutputType(ZMediaType* type) override {
        if (!type || type->subtype() != kZMediaTypeRGBA)
            return kZErrFail;
        m_type.reset(type);
        return kZOK;
    }
    ZRef<ZMediaType> outputType() override { return m_type; }
    ZResult setPlayState(int32_t state) override {
        return state == 1 && ++m_starts % 3 == 0 ? ZResult(TLPVideoServer::kErrVideoInFailed) : ZResult(kZOK);
    }
    ZRef<ZString> methodName() override { return ZString::constant("fuzz"); }
    ZResult readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) override {
        flag = 1;
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
        ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
        ZRef<ZMutableDictionary> attachments = ZMutableDictionary::dictionary();
        if (type->setIntForKey(kZMediaTypeWidth, kWidth).failed() ||
            type->setIntForKey(kZMediaTypeHeight, kHeight).failed() ||
            type->setIntForKey(kZMediaTypePitch, kWidth * 4).failed())
            return kZOK;
        rects->rects().push_back(ZIntRect{0, 0, kWidth, kHeight});
        if (attachments->setObjectForKey(rects.get(), ZString::constant(kZMediaSampleAttachmentRects).get()).failed())
            return kZOK;
        std::vector<uint8_t> pixels(kWidth * kHeight * 4, static_cast<uint8_t>(m_frames * 37));
        for (size_t i = 0; i < pixels.size(); i += 7)
            pixels[i] = static_cast<uint8_t>(i + m_frames);
        sample = ZMediaSample::sampleWithBytes(type.get(), pixels.data(), pixels.size(), 0, m_frames++ / 60.0,
                                               attachments.get());
        return kZOK;
    }
    ZResult setDisplayParams(uint32_t, ZIntRect, ZIntRect, uint32_t) override { return kZOK; }
    uint8_t reservedFlag() override { return 0; }
    uint8_t captureState() override { return 0; }
    void setScreenSize(ZIntSize) override {}

private:
    static constexpr int32_t kWidth = 32;
    static constexpr int32_t kHeight = 16;
    ZRef<ZMediaType> m_type;
    int m_starts = 0;
    int m_frames = 0;
};

class FuzzedVideoServer : public TLPVideoServer {
public:
    static ZRef<FuzzedVideoServer> create() { return ZRef<FuzzedVideoServer>(new FuzzedVideoServer); }
    void start(TLPChannelParams* params) override {
        TLPVideoServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<ZScreenLocker> screenLocker() override { return locker; }

    ZRef<NullOutput> output{new NullOutput};
    ZRef<SentinelLocker> locker{new SentinelLocker};

protected:
    FuzzedVideoServer() : TLPVideoServer(nullptr) {}

    int64_t videoInCount() override { return 2; }
    ZRef<ZObject> createVideoInAtIndex(int64_t) override { return ZRef<ZObject>(new SmallFrames); }
    // The frame loop's short waits stay; the others return at once.
    bool pause(double seconds, bool isWakeable) override {
        return seconds == kFrameWait && TLPVideoServer::pause(seconds, isWakeable);
    }
};

// Appends the body with its varint length.
void appendFramed(std::vector<uint8_t>& stream, const uint8_t* body, size_t length) {
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    if (framed->writeVarint(static_cast<int64_t>(length)).failed() || framed->write(body, length).failed())
        return;
    stream.insert(stream.end(), framed->bytes(), framed->bytes() + framed->length());
}

std::vector<uint8_t> sentinelBody() {
    ZRef<TLPVideoLockScreen> request = TLPVideoLockScreen::messageWith(1, ZString::constant(kSentinel));
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    if (request->encodeWithCoder(*encoder).failed())
        return {};
    const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
    return std::vector<uint8_t>(bytes, bytes + encoder->data()->length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    static const std::vector<uint8_t> sentinel = sentinelBody();
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        appendFramed(stream, data + at + 1, length);
        at += 1 + length;
    }
    appendFramed(stream, sentinel.data(), sentinel.size());
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->usesDisplayManager = false;
    ZRef<FuzzedVideoServer> server = FuzzedVideoServer::create();
    server->start(TLPChannelParams::create(params.get(), 1, nullptr, nullptr, nullptr).get());
    server->receiveData(1, stream.data(), stream.size());
    if (!server->locker->waitForSentinel())
        __builtin_trap();  // a message stopped the thread from going on
    server->stop();
    return 0;
}

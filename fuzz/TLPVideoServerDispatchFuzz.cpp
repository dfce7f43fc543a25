// Arbitrary message bodies as a viewer sends them on the video channel, each
// decoded and handled by the video module's thread. The input is a run of
// bodies, each a length byte and up to that many bytes; the stream around
// them is well formed (its framing has a fuzz target of its own). A
// lock-screen request with a known text follows them; when the locker sees
// it, every message before it has been handled, and the module stops.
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
#include "ArborFoundation/Text/ZString.h"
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

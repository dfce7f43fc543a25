// Arbitrary message bodies as a viewer sends them on the sound channel, each
// handled by the sound module. Sound is already playing from a capture
// source of this program's with one sample sent, so acknowledgements,
// repeated hellos and choices and re-initialisation requests meet a running
// sound thread. The input is a run of bodies, each a length byte and up to
// that many bytes; the stream around them is well formed (its framing has a
// fuzz target of its own).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborMedia/Audio/ZAudioIn.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientFormats.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientHello.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Sound/TLPSoundServer.h"

namespace {

void discard(void*, const char*, size_t) {}

// Takes every write.
class NullOutput : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

// Offers 48 kHz stereo 16-bit PCM and delivers only what the harness hands it.
class HarnessAudioIn : public ZAudioIn {
public:
    static constexpr char kClassName[] = "HarnessAudioIn";
    ZClassName className() const override { return kClassName; }
    ZResult setDevice(ZAudioDevice*) override { return kZOK; }
    ZRef<ZArray> outputTypes() override { return ZArray::arrayWithObject(ZMediaType::pcmType(2, 48000, 16).get()); }
    ZResult setOutputType(ZMediaType*) override { return kZOK; }
    ZResult setPlayState(int32_t) override { return kZOK; }
    void deliver(ZMediaSample* sample) { m_sampleCallbacks.fire(this, sample); }
};

class FuzzedSoundServer : public TLPSoundServer {
public:
    static ZRef<FuzzedSoundServer> create() { return ZRef<FuzzedSoundServer>(new FuzzedSoundServer); }
    void start(TLPChannelParams* params) override {
        TLPSoundServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<ZAudioIn> makeAudioIn() override {
        latest = ZRef<HarnessAudioIn>(new HarnessAudioIn);
        return ZRef<ZAudioIn>(latest.get());
    }
    bool hasDefaultOutputDevice() override { return true; }

    ZRef<NullOutput> output{new NullOutput};
    ZRef<HarnessAudioIn> latest;

protected:
    FuzzedSoundServer() : TLPSoundServer(nullptr) {}
};

std::vector<uint8_t> bodyOf(MDataCoding& message) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    if (message.encodeWithCoder(*encoder).failed())
        return {};
    const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
    return std::vector<uint8_t>(bytes, bytes + encoder->data()->length());
}

// Hands the body with its varint length to the module in a call of its own,
// so that a failing body does not hold back the next.
void receive(TLPSoundServer& server, const uint8_t* body, size_t length) {
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    if (framed->writeVarint(static_cast<int64_t>(length)).failed() || framed->write(body, length).failed())
        return;
    server.receiveData(1, framed->bytes(), framed->length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<FuzzedSoundServer> server = FuzzedSoundServer::create();
    server->start(TLPChannelParams::create(nullptr, 1, nullptr, nullptr, nullptr).get());
    ZRef<TLPSoundMessageClientHello> hello = TLPSoundMessageClientHello::init();
    hello->setVersion(2);
    const std::vector<uint8_t> helloBody = bodyOf(*hello);
    receive(*server, helloBody.data(), helloBody.size());
    ZRef<TLPSoundMessageClientFormats> choice = TLPSoundMessageClientFormats::init();
    choice->setFormats({ZMediaType::pcmType(2, 48000, 16)});
    const std::vector<uint8_t> choiceBody = bodyOf(*choice);
    receive(*server, choiceBody.data(), choiceBody.size());
    if (!server->isPlaying())
        __builtin_trap();  // the harness's own choice must play
    const std::vector<uint8_t> pcm(1920, 1);
    server->latest->deliver(
        ZMediaSample::sampleWithBytes(ZMediaType::pcmType(2, 48000, 16).get(), pcm.data(), pcm.size(), 0, 0.02, nullptr)
            .get());
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        receive(*server, data + at + 1, length);
        at += 1 + length;
    }
    server->stop();
    return 0;
}

// The channel messages against the independent Python coder: every sample it
// builds decodes here and encodes back to the same bytes, the values land in
// the right fields, messages built here from values match its bytes, and it
// reads back what we write.
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleWindowList.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Protocol/TLPMessageTestSupport.h"
#include "Engine/TLP/Server/TLPServerModule.h"
#include "Support/ZTestOutputStream.h"

namespace {

using namespace TLPMessageTest;

// Samples that only decode: their peer leaves out fields that our writer
// always writes (the reader's defaults then travel explicitly), or they carry
// fields the reader does not read (the subtype codes of the media messages);
// the tests of each channel build these from values instead.
const std::set<std::string> kDecodeOnly = {
    "video.ClientInfo.noPairs", "video.DisplayInfo.sparseMode",
    "video.StartVideo.noMode",  "video.NewCursorImage.noSlot",
    "input.Wheel.noPrecise",    "input.TabletPoint.pressureOnly",
    "video.MediaType",          "video.FrameData.raw",
    "video.FrameData.zvs",      "video.FrameData.h264",
};
// Samples with two or more dictionary entries, whose order on the wire
// follows our dictionary: compared by the peer, pair by pair.
const std::set<std::string> kUnordered = {
    "clipboard.ClientCaps",
    "clipboard.ServerCaps",
    "clipboard.Promises",
    "clipboard.Data",
};

TEST(TLPChannelMessagesPeer, EverySampleDecodesAndEncodesBack) {
    auto samples = peerSamples();
    ASSERT_GE(samples.size(), 50u);
    std::vector<std::pair<std::string, Bytes>> ours;
    std::set<std::string> classesSeen;
    for (const auto& [name, body] : samples) {
        Decoded decoded = decode(channelOf(name), body);
        ASSERT_EQ(decoded.result, kZOK) << name;
        ASSERT_TRUE(decoded.message) << name;
        classesSeen.insert(decoded.message->className());
        if (kDecodeOnly.count(name))
            continue;
        Bytes again = encode(*ZConformsTo<MDataCoding>(decoded.message.get()));
        if (!kUnordered.count(name)) {
            EXPECT_EQ(TLPTest::hex(again), TLPTest::hex(body)) << name;
        }
        ours.emplace_back(name, again);
    }
    // Every class of the table met a sample.
    EXPECT_EQ(classesSeen.size(), std::size(TLPChannelMessages::kEntries));
    expectPeerAccepts(ours);
}

}  // namespace

namespace {

// Answers every message by decoding it as a video message and sending the
// same message encoded again, through the module's own message stream.
class VideoEchoModule : public TLPServerModule {
public:
    ZRef<ZTestOutputStream> output = ZTestOutputStream::create();
    std::vector<int32_t> results;

    bool acceptsChannel(int64_t, const uint8_t*, uint64_t) override { return true; }
    bool requiresAuthentication() override { return false; }
    void start(TLPChannelParams*) override {
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    void stop() override {}
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override {
        Decoded decoded = decode("video", Bytes(bytes, bytes + length));
        results.push_back(decoded.result.code());
        if (decoded.result.failed())
            return decoded.result;
        Bytes body = encode(*ZConformsTo<MDataCoding>(decoded.message.get()));
        sendMessage(lock, body.data(), body.size());
        return kZOK;
    }
};

TEST(TLPChannelMessagesPeer, ClientHelloTravelsOnTheModuleStream) {
    ZRef<VideoEchoModule> module(new VideoEchoModule);
    module->start(nullptr);
    ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
    hello->setVersion(1);
    Bytes body = encode(hello);
    EXPECT_EQ(TLPTest::hex(body), "00001002");
    Bytes framed = Body::varint(static_cast<int64_t>(body.size()));
    framed.insert(framed.end(), body.begin(), body.end());
    module->receiveData(3, framed.data(), framed.size());
    EXPECT_EQ(module->results, std::vector<int32_t>{0});
    const std::string& sent = module->output->text();
    EXPECT_EQ(TLPTest::hex(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()), "0800001002");
}

}  // namespace

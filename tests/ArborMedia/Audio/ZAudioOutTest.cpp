#include "ArborMedia/Audio/ZAudioOut.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborMedia/Media/ZMediaType.h"

namespace {

// A sink that supplies only what the base leaves abstract.
class BareAudioOut : public ZAudioOut {
public:
    static ZRef<BareAudioOut> make() { return ZRef<BareAudioOut>(new BareAudioOut()); }
    ZResult setSourceType(ZMediaType*) override { return kZOK; }
    ZResult writeSample(ZMediaSample*, uint64_t) override { return kZOK; }
    ZResult start() override { return kZOK; }
    ZResult stop() override { return kZOK; }
    bool isRunning() override { return false; }
};

}  // namespace

TEST(ZAudioOutTest, NothingIsRegisteredSoCreateAnswersNull) { EXPECT_EQ(ZAudioOut::create(), nullptr); }

TEST(ZAudioOutTest, TheBaseDefaultsOfASink) {
    ZRef<BareAudioOut> out = BareAudioOut::make();
    EXPECT_NE(ZConformsTo<MMediaDest>(out.get()), nullptr);
    EXPECT_EQ(out->setDevice(nullptr), kZErrNotImplemented);
    EXPECT_EQ(out->device(), nullptr);
    EXPECT_EQ(out->volume(), -1.0);
    EXPECT_EQ(out->setVolume(0.5), kZErrFail);
    ZRef<ZArray> types = out->supportedInputTypes();
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1u);
    ZRef<ZMediaType> pcm = ZMediaType::pcmType(2, 44100, 16);
    EXPECT_TRUE(pcm->isEqual(types->objectAtIndexUnretained(0)));
}

#include "ArborMedia/Capture/ZVideoInBBDF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemSessionDesktopHelper.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Capture/ZCaptureTestDisplays.h"
#include "ArborMedia/Capture/ZCaptureTestThread.h"
#include "ArborMedia/Capture/ZCaptureThreadManager.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// Monotonic microseconds the test sets.
std::atomic<int64_t> s_now{0};
int64_t testClock() { return s_now.load(); }

// Display 3 at {100, 50, 100, 50}.
ZRef<TLDisplayManager> displays() {
    return ZFixedDisplayManager::make({{3, ZMakeIntRect(100, 50, 100, 50), {}, kTLNoCurrentMode},
                                       {4, ZMakeIntRect(0, 0, 100, 50), {}, kTLNoCurrentMode}});
}

// What the failure listeners were told, one "code text" line each.
class FailureLog : public ZObject {
public:
    static ZRef<FailureLog> make() { return ZRef<FailureLog>(new FailureLog()); }
    void failed(ZVideoIn* source, int32_t code, ZString* text) {
        if (!source || !text)
            lines.push_back("bad arguments");
        else
            lines.push_back(std::to_string(code) + " " + text->UTF8String());
    }
    std::vector<std::string> lines;
};

struct Fixture {
    ZRef<ZScriptedCaptureThread> bitblt = ZScriptedCaptureThread::make("Bitblt");
    ZRef<ZCaptureThreadManager> manager;
    ZRef<ZVideoInBBDF> source;
    ZRef<FailureLog> log = FailureLog::make();

    explicit Fixture(int32_t subtype = kZMediaTypeRGBA, ZIntRect output = {0, 0, 100, 50},
                     ZCaptureThreadManager::MirrorFactory mirror = nullptr, bool isMirrorEnabled = false) {
        s_now = 0;
        manager = ZCaptureThreadManager::managerWithThreads(ZRef<ZCaptureThread>(bitblt.get()), mirror, isMirrorEnabled);
        source = ZVideoInBBDF::sourceWithManager(manager, nullptr, &testClock, &displays);
        EXPECT_TRUE(source);
        source->failureListeners().add(ZSelector::createWithMethod(log.get(), &FailureLog::failed));
        EXPECT_EQ(source->setOutputType(ZMediaType::videoTypeWithSubtype(subtype).get()), kZOK);
        EXPECT_EQ(source->setDisplayParams(3, {}, output, kZVideoInAttachRects), kZOK);
    }

    ZRef<ZMediaSample> read() {
        ZRef<ZMediaSample> sample;
        uint8_t flag = 0;
        EXPECT_EQ(source->readSample(sample, flag), kZOK);
        EXPECT_EQ(flag, 1);
        return sample;
    }
};

std::vector<ZIntRect> rectsOf(const ZMediaSample* sample) {
    ZRef<ZObject> attachment = sample->attachmentForKey(kZMediaSampleAttachmentRects);
    ZSampleInfoRects* rects = ZConformsTo<ZSampleInfoRects>(attachment);
    return rects ? rects->rects() : std::vector<ZIntRect>{};
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// A desktop helper whose desktop switches the test makes.
class FakeDesktopHelper : public ZObject, public ZSystemSessionDesktopHelper {
    Z_DECLARE_CLASS();

public:
    static ZRef<FakeDesktopHelper> make() { return ZRef<FakeDesktopHelper>(new FakeDesktopHelper()); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeDesktopHelper, ZObject, ZSystemSessionDesktopHelper>(this, name);
    }

    void startTracking() override { ++trackingCount; }
    void stopTracking() override { --trackingCount; }
    ZResult attachThreadToInputDesktop() override { return kZOK; }
    ZResult attachThreadToDesktop(const ZString*) override { return kZOK; }
    ZRef<ZString> currentInputDesktopName() override { return ZString::constant("Default"); }
    void addObserver(ZRef<ZSelector> observer) override { observers.add(std::move(observer)); }
    void removeObserversForTarget(const MObject* target) override { observers.removeCallbacksForTarget(target); }

    int trackingCount = 0;
    ZCallbackList observers;
};
Z_DEFINE_CLASS_NAME(FakeDesktopHelper);

}  // namespace

TEST(ZVideoInBBDFTest, IsTheSecondScreenSourceOfTheRegistry) {
    // Desktop duplication does not exist here: the polled source is the one
    // implementation, registered with priority 1.
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    ASSERT_GE(registry->implementationCount(true, ZVideoIn::kClassName), 1);
    bool isFound = false;
    for (int64_t i = 0; i < registry->implementationCount(true, ZVideoIn::kClassName); ++i) {
        ZRef<ZObject> object = registry->createInstance(true, ZVideoIn::kClassName, i);
        if (ZConformsTo<ZVideoInBBDF>(object))
            isFound = true;
    }
    EXPECT_TRUE(isFound);

    Fixture f;
    ZVideoInBBDF* source = f.source.get();
    EXPECT_EQ(ZConformsTo<ZVideoIn>(source), static_cast<ZVideoIn*>(source));
    EXPECT_EQ(ZConformsTo<MVideoInScreenCapture>(source), static_cast<MVideoInScreenCapture*>(source));
    EXPECT_EQ(ZConformsTo<MVideoInBBDF>(source), static_cast<MVideoInBBDF*>(source));
    EXPECT_EQ(ZConformsTo<ZObject>(source), static_cast<ZObject*>(source));
    EXPECT_EQ(source->reservedFlag(), 0);
    EXPECT_EQ(source->captureState(), 0);
    EXPECT_STREQ(source->methodName()->UTF8String(), "BBDF-Bitblt");
}

TEST(ZVideoInBBDFTest, OutputTypesAndPlayStates) {
    Fixture f;
    ZRef<ZArray> types = f.source->outputTypes();
    ASSERT_EQ(types->count(), 2u);
    EXPECT_EQ(ZConformsTo<ZMediaType>(types->objectAtIndex(0))->subtype(), kZMediaTypeRGBA);
    EXPECT_EQ(ZConformsTo<ZMediaType>(types->objectAtIndex(1))->subtype(), kZMediaTypeNV12);
    EXPECT_EQ(ZConformsTo<ZMediaType>(types->objectAtIndex(1))->majorType(), kZMediaMajorTypeVideo);

    const struct {
        int32_t subtype;
        ZResult result;
        int32_t current;
    } typeCases[] = {{kZMediaTypeNV12, kZOK, kZMediaTypeNV12},
                     {kZMediaTypeYV12, kZErrFail, kZMediaTypeNV12},
                     {kZMediaTypeRGBX, kZErrFail, kZMediaTypeNV12},
                     {kZMediaTypeRGBA, kZOK, kZMediaTypeRGBA}};
    for (const auto& c : typeCases) {
        EXPECT_EQ(f.source->setOutputType(ZMediaType::videoTypeWithSubtype(c.subtype).get()), c.result) << c.subtype;
        EXPECT_EQ(f.source->outputType()->subtype(), c.current) << c.subtype;
    }
    EXPECT_EQ(f.source->setOutputType(nullptr), kZErrFail);

    // A flag only: a second start and a stop while stopped are refused.
    const struct {
        int32_t state;
        ZResult result;
    } playCases[] = {{0, kZErrFail}, {2, kZErrFail}, {1, kZOK}, {1, kZErrFail}, {2, kZErrFail}, {0, kZOK}, {0, kZErrFail}};
    for (const auto& c : playCases)
        EXPECT_EQ(f.source->setPlayState(c.state), c.result) << c.state;
}

TEST(ZVideoInBBDFTest, FirstReadGivesNothingThenTheWholeFrame) {
    Fixture f;
    f.bitblt->counters = {0, 1, 2};
    f.bitblt->changedRect = {8, 8, 8, 8};
    EXPECT_FALSE(f.read());  // the first counter equals the initial one
    EXPECT_EQ(f.bitblt->updates, 1);
    EXPECT_EQ(f.bitblt->captures, std::vector<ZIntRect>{ZMakeIntRect(100, 50, 100, 50)});

    ZRef<ZMediaSample> sample = f.read();
    ASSERT_TRUE(sample);
    EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 100, 50)});
    EXPECT_EQ(sample->flags() & kZMediaSampleHasTimestamp, kZMediaSampleHasTimestamp);
    EXPECT_GT(sample->timestamp(), 8e8);  // seconds since 2001: after 2026
    ZMediaType* type = sample->type();
    EXPECT_EQ(type->subtype(), kZMediaTypeRGBA);
    EXPECT_EQ(type->intForKey(kZMediaTypeWidth), 100);
    EXPECT_EQ(type->intForKey(kZMediaTypeHeight), 50);
    EXPECT_EQ(type->intForKey(kZMediaTypePitch), 400);
    EXPECT_EQ(type->intForKey(kZMediaTypeYPitch), 50);
    EXPECT_EQ(sample->buffer()->length(), 100u * 50 * 4);

    // The next sample's rectangles start from nothing.
    sample = f.read();
    ASSERT_TRUE(sample);
    EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(8, 8, 8, 8)});
    EXPECT_EQ(f.bitblt->updates, 1);
    EXPECT_TRUE(f.log->lines.empty());
}

TEST(ZVideoInBBDFTest, CounterRangesIncludingTheWrapAndTheLookBack) {
    struct Case {
        const char* what;
        std::deque<uint64_t> counters;
        Ranges ranges;  // asked for by the last read
    };
    const Case cases[] = {
        {"first move", {19990}, {{0, 19990}, {0, 0}}},
        {"wrap", {19990, 10}, {{19990, 20000}, {0, 10}, {17990, 19990}}},
        {"counter below the look-back", {1500, 1999}, {{1500, 1999}, {0, 1500}}},
        {"counter at the look-back", {2000, 2001}, {{2000, 2001}, {0, 2000}}},
        {"one past the look-back", {2001, 2002}, {{2001, 2002}, {1, 2001}}},
        {"wrap to 0", {19999, 0}, {{19999, 20000}, {0, 0}, {17999, 19999}}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.bitblt->ringSize = 20000;
        f.bitblt->lookback = 2000;
        for (uint64_t counter : c.counters) {
            f.bitblt->counters = {counter};
            f.bitblt->ranges.clear();
            EXPECT_TRUE(f.read()) << c.what;
        }
        EXPECT_EQ(f.bitblt->ranges, c.ranges) << c.what;
        EXPECT_TRUE(f.log->lines.empty()) << c.what;
    }
}

TEST(ZVideoInBBDFTest, ACounterStillForMoreThanASecondTimesOut) {
    Fixture f;
    f.bitblt->counters = {0};
    struct Step {
        int64_t seconds;
        size_t failures;
    };
    // Whole seconds: 1.9 s after the first still look is still "1".
    const Step steps[] = {{0, 0}, {1, 0}, {1'900'000 / 1000000, 0}, {2, 1}, {3, 1}, {4, 2}};
    for (const Step& step : steps) {
        s_now = step.seconds * 1000000 + 900000;
        EXPECT_FALSE(f.read()) << step.seconds;
        EXPECT_EQ(f.log->lines.size(), step.failures) << step.seconds;
    }
    EXPECT_EQ(f.log->lines.back(), "-2 ZVideoInBBDF (in take changes) timeout -2.");
    // A moving counter starts the count over.
    f.bitblt->counters = {5};
    s_now = 10'000'000;
    EXPECT_TRUE(f.read());
    f.bitblt->counters = {5};
    s_now = 11'500'000;
    EXPECT_FALSE(f.read());
    EXPECT_EQ(f.log->lines.size(), 2u);
}

TEST(ZVideoInBBDFTest, FailuresReachTheListenersWithTheirText) {
    struct Case {
        const char* what;
        ZResult update, status;
        bool isFrameAvailable;
        uint64_t counter;  // with a ring of 20000
        std::string line;
    };
    const Case cases[] = {
        {"update", kZErrFail, kZOK, true, 1, "-1 ZVideoInBBDF (in update) failed with code -1."},
        {"status", kZOK, kZErrInvalidArguments, true, 1, "-5 ZVideoInBBDF (in fixed update) failed with code -5."},
        {"no frame", kZOK, kZOK, false, 1, "-1 ZVideoInBBDF (in take frame) failed with code -1."},
        {"counter outside the ring", kZOK, kZOK, true, 20000,
         "-1 ZVideoInBBDF (in take changes) failed with code -1."},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.bitblt->updateResult = c.update;
        f.bitblt->statusResult = c.status;
        f.bitblt->isFrameAvailable = c.isFrameAvailable;
        f.bitblt->ringSize = 20000;
        f.bitblt->counters = {c.counter};
        EXPECT_FALSE(f.read()) << c.what;
        EXPECT_EQ(f.log->lines, std::vector<std::string>{c.line}) << c.what;
    }

    // Not ready yet is no failure.
    Fixture f;
    f.bitblt->statusResult = kZErrTimeout;
    f.bitblt->counters = {1};
    EXPECT_FALSE(f.read());
    EXPECT_TRUE(f.log->lines.empty());
    EXPECT_TRUE(f.bitblt->captures.empty());
}

namespace {

ZRef<ZScriptedCaptureThread> s_mirror;
ZRef<ZCaptureThread> scriptedMirror() {
    s_mirror = ZScriptedCaptureThread::make("DemoForge");
    return ZRef<ZCaptureThread>(s_mirror.get());
}

}  // namespace

TEST(ZVideoInBBDFTest, AfterADesktopSwitchScreenCopiesFailOnEveryRead) {
    ZRef<FakeDesktopHelper> helper = FakeDesktopHelper::make();
    ZRef<ZScriptedCaptureThread> bitblt = ZScriptedCaptureThread::make("Bitblt");
    ZRef<ZCaptureThreadManager> manager =
        ZCaptureThreadManager::managerWithThreads(ZRef<ZCaptureThread>(bitblt.get()), nullptr, false);
    ZRef<ZVideoInBBDF> source = ZVideoInBBDF::sourceWithManager(
        manager, ZRef<ZSystemSessionDesktopHelper>(helper.get()), &testClock, &displays);
    ASSERT_TRUE(source);
    EXPECT_EQ(helper->trackingCount, 1);
    EXPECT_EQ(helper->observers.count(), 1u);
    ZRef<FailureLog> log = FailureLog::make();
    source->failureListeners().add(ZSelector::createWithMethod(log.get(), &FailureLog::failed));
    ASSERT_EQ(source->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA).get()), kZOK);
    ASSERT_EQ(source->setDisplayParams(3, {}, {0, 0, 100, 50}, 0), kZOK);
    bitblt->counters = {1, 2, 3, 4};
    ZRef<ZMediaSample> sample;
    uint8_t flag = 0;
    ASSERT_EQ(source->readSample(sample, flag), kZOK);
    EXPECT_TRUE(sample);

    helper->observers.fire();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(source->readSample(sample, flag), kZOK);
        EXPECT_FALSE(sample);
    }
    EXPECT_EQ(log->lines, std::vector<std::string>(2, "-1 ZVideoInBBDF (in take frame) failed with code -1."));

    // Going away, the source stops tracking and forgets its observer.
    source = nullptr;
    EXPECT_EQ(helper->trackingCount, 0);
    EXPECT_EQ(helper->observers.count(), 0u);
}

TEST(ZVideoInBBDFTest, MirrorFailuresAreAbsorbedAndCaptureGoesOnWithScreenCopies) {
    struct Case {
        const char* what;
        ZResult status;
        bool isFrameAvailable;
        bool isForcedAfter;
    };
    const Case cases[] = {
        {"failed status", kZErrFail, true, true},
        {"black picture", kZOK, false, false},
    };
    for (const Case& c : cases) {
        Fixture f(kZMediaTypeRGBA, {0, 0, 100, 50}, &scriptedMirror, /*isMirrorEnabled=*/true);
        ASSERT_TRUE(s_mirror);
        EXPECT_STREQ(f.source->methodName()->UTF8String(), "BBDF-DemoForge") << c.what;
        s_mirror->statusResult = c.status;
        s_mirror->isFrameAvailable = c.isFrameAvailable;
        s_mirror->counters = {1};
        EXPECT_FALSE(f.read()) << c.what;
        EXPECT_TRUE(f.log->lines.empty()) << c.what;
        EXPECT_FALSE(f.manager->isDemoForgeEnabled()) << c.what;
        EXPECT_EQ(f.manager->isForceBitblt(), c.isForcedAfter) << c.what;
        EXPECT_STREQ(f.source->methodName()->UTF8String(), "BBDF-Bitblt") << c.what;

        f.bitblt->counters = {0, 1};
        EXPECT_FALSE(f.read()) << c.what;
        EXPECT_EQ(f.bitblt->updates, 1) << c.what;
        ZRef<ZMediaSample> sample = f.read();
        ASSERT_TRUE(sample) << c.what;
        EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 100, 50)}) << c.what;
        s_mirror = nullptr;
    }
}

TEST(ZVideoInBBDFTest, ChangesUnderScreenCopiesWakeTheMirror) {
    Fixture f(kZMediaTypeRGBA, {0, 0, 100, 50}, &scriptedMirror, /*isMirrorEnabled=*/false);
    ASSERT_TRUE(s_mirror);
    f.bitblt->counters = {0, 1};
    EXPECT_FALSE(f.read());
    EXPECT_EQ(s_mirror->updates, 0);
    EXPECT_TRUE(f.read());
    EXPECT_EQ(s_mirror->updates, 1);
    s_mirror = nullptr;
}

TEST(ZVideoInBBDFTest, OutputFitAndNewPicturesAddTheWholeFrame) {
    Fixture f(kZMediaTypeRGBA, {0, 0, 64, 32});
    f.bitblt->counters = {0, 1, 2, 3, 4};
    f.bitblt->changedRect = {8, 0, 8, 8};
    EXPECT_FALSE(f.read());
    ASSERT_TRUE(f.read());

    // Off: samples take the display's own size, and all of it is new.
    f.source->setOutputFit(false);
    ZRef<ZMediaSample> sample = f.read();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->type()->intForKey(kZMediaTypeWidth), 100);
    EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 100, 50)});
    sample = f.read();
    EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(8, 0, 8, 8)});

    // A new picture of the capture thread is all new too.
    f.bitblt->replacePicture();
    sample = f.read();
    ASSERT_TRUE(sample);
    EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 100, 50)});
}

TEST(ZVideoInBBDFTest, AnUnknownDisplayFailsWithoutCapturingNothing) {
    Fixture f;
    ASSERT_EQ(f.source->setDisplayParams(99, {}, {0, 0, 100, 50}, 0), kZOK);
    EXPECT_EQ(f.source->sourceRect(), ZIntRect{});
    f.bitblt->isFrameAvailable = false;  // as a copy of nothing
    f.bitblt->counters = {1};
    EXPECT_FALSE(f.read());
    EXPECT_EQ(f.bitblt->captures, std::vector<ZIntRect>{ZIntRect{}});
    EXPECT_EQ(f.log->lines, std::vector<std::string>{"-1 ZVideoInBBDF (in take frame) failed with code -1."});
}

TEST(ZVideoInBBDFTest, NV12SamplesHoldBothPlanesWithoutRects) {
    struct Case {
        int64_t width, height;
        uint64_t length;
        int32_t chromaPitch;
    };
    const Case cases[] = {
        {100, 50, 7500, 100},
        {2, 2, 6, 2},
        {101, 51, 101 * 51 + 102 * 26, 102},
        {1, 1, 1 + 2, 2},
    };
    for (const Case& c : cases) {
        Fixture f(kZMediaTypeNV12, {0, 0, c.width, c.height});
        f.bitblt->counters = {1};
        ZRef<ZMediaSample> sample = f.read();
        ASSERT_TRUE(sample) << c.width;
        EXPECT_EQ(sample->buffer()->length(), c.length) << c.width;
        EXPECT_FALSE(sample->attachmentForKey(kZMediaSampleAttachmentRects)) << c.width;
        ZMediaType* type = sample->type();
        EXPECT_EQ(type->subtype(), kZMediaTypeNV12);
        EXPECT_EQ(type->intForKey(kZMediaTypeWidth), c.width);
        EXPECT_EQ(type->intForKey(kZMediaTypeHeight), c.height);
        EXPECT_EQ(type->intForKey(kZMediaTypeYPitch), c.width);
        EXPECT_EQ(type->int64ForKey(kZMediaTypeUVOffset), c.width * c.height);
        EXPECT_EQ(type->intForKey(kZMediaTypeUVPitch), c.chromaPitch);
    }
}

TEST(ZVideoInBBDFTest, NV12PlanesAgreeWithFFmpeg) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    // Frames of 8 x 8 solid blocks of assorted colours, even and odd sizes;
    // ffmpeg averages the chroma of each 2 x 2 square ("area"), as libyuv does.
    for (const ZIntSize size : {ZIntSize{96, 48}, ZIntSize{99, 53}}) {
        Fixture f(kZMediaTypeNV12, {0, 0, size.width, size.height});
        std::vector<uint32_t>& pixels = f.bitblt->framePixels;
        pixels.resize(static_cast<size_t>(size.width * size.height));
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x) {
                const uint32_t block = static_cast<uint32_t>((y / 8) * 13 + (x / 8));
                pixels[static_cast<size_t>(y * size.width + x)] =
                    0xff000000u | (block * 73 % 256) << 16 | (block * 151 % 256) << 8 | (block * 29 + 7) % 256;
            }
        f.bitblt->counters = {1};
        ZRef<ZMediaSample> sample = f.read();
        ASSERT_TRUE(sample);

        // ffmpeg converts the frame grown to even sides by repeating its last
        // column and row: a lone pixel's chroma is its own, as ours is. Its
        // luma plane is then cut back to the frame; its chroma plane has our
        // layout already.
        const int64_t evenWidth = (size.width + 1) / 2 * 2, evenHeight = (size.height + 1) / 2 * 2;
        std::vector<uint32_t> even(static_cast<size_t>(evenWidth * evenHeight));
        for (int64_t y = 0; y < evenHeight; ++y)
            for (int64_t x = 0; x < evenWidth; ++x)
                even[static_cast<size_t>(y * evenWidth + x)] = pixels[static_cast<size_t>(
                    std::min(y, size.height - 1) * size.width + std::min(x, size.width - 1))];
        ZTemporaryDirectory directory;
        const std::string input = directory.path() + "/frame.bgra", output = directory.path() + "/frame.nv12";
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(even.data()), static_cast<std::streamsize>(even.size() * 4));
        const std::string sizeText = std::to_string(evenWidth) + "x" + std::to_string(evenHeight);
        ASSERT_TRUE(ZRunPeerCommand("/usr/bin/ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s " + sizeText + " -i " +
                                    input +
                                    " -vf scale=out_color_matrix=bt601:out_range=tv:flags=area+accurate_rnd+bitexact "
                                    "-pix_fmt nv12 -f rawvideo " +
                                    output)
                        .ok);
        std::ifstream file(output, std::ios::binary);
        const std::string converted((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(converted.size(), static_cast<size_t>(evenWidth * evenHeight * 3 / 2)) << sizeText;
        std::string theirs;
        for (int64_t y = 0; y < size.height; ++y)
            theirs.append(converted, static_cast<size_t>(y * evenWidth), static_cast<size_t>(size.width));
        theirs.append(converted, static_cast<size_t>(evenWidth * evenHeight), std::string::npos);
        ASSERT_EQ(theirs.size(), sample->buffer()->length()) << sizeText;
        int worst = 0;
        for (size_t i = 0; i < theirs.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<int>(static_cast<uint8_t>(theirs[i])) -
                                             static_cast<int>(sample->buffer()->bytes()[i])));
        EXPECT_LE(worst, 1) << sizeText;
    }
}

// The video channel's messages: the values of the peer's samples, messages
// built from values against the peer's bytes, and the reader's refusals.
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleWindowInfo.h"
#include "ArborMedia/Media/ZSampleWindowList.h"
#include "Engine/TLP/Protocol/TLPMessageTestSupport.h"

namespace {

using namespace TLPMessageTest;

class TLPVideoMessageTest : public PeerSamples {};

Bytes frameBytes() {
    Bytes bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

TEST_F(TLPVideoMessageTest, SessionMessagesCarryTheirValues) {
    auto* info = sample("video.ServerInfo").as<TLPVideoMessageServerInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version(), 3);
    EXPECT_EQ(info->formats(), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(info->features(), (std::vector<int64_t>{0, 2, 3, 4}));
    EXPECT_EQ(info->requestCodes(), (std::vector<int64_t>{4, 5, 8, 12, 30}));

    Decoded full = sample("video.ClientInfo");
    auto* client = full.as<TLPVideoMessageClientInfo>();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->formats(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(client->value3(), -8);
    EXPECT_EQ(client->h264MaxWidth(), 1920);
    EXPECT_EQ(client->h264MaxHeight(), 1080);
    EXPECT_EQ(client->features(), (std::vector<int64_t>{4}));
    EXPECT_EQ(client->cursorCacheSize(), 16);
    EXPECT_EQ(client->value8(), 1);
    EXPECT_EQ(client->value9(), 2);
    EXPECT_EQ(client->hevcMaxWidth(), 3840);
    EXPECT_EQ(client->hevcMaxHeight(), 2160);
    EXPECT_EQ(client->value12(), 5);
    EXPECT_EQ(client->value13(), 6);

    // Only fields 1 to 7: the pairs stay 0.
    auto* bare = sample("video.ClientInfo.noPairs").as<TLPVideoMessageClientInfo>();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->h264MaxWidth(), 1280);
    EXPECT_EQ(bare->value8() | bare->value9() | bare->value12() | bare->value13(), 0);
    EXPECT_EQ(bare->hevcMaxWidth() | bare->hevcMaxHeight(), 0);

    auto* start = sample("video.StartVideo").as<TLPVideoMessageStartVideo>();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->displayId(), 0x10001u);
    EXPECT_EQ(start->sourceRect(), (ZIntRect{0, 0, 1280, 720}));
    EXPECT_EQ(start->destinationSize(), (ZIntSize{2560, 1440}));
    EXPECT_EQ(start->pictureMode(), 0);
    EXPECT_EQ(start->formats(), (std::vector<int64_t>{5, 2}));
    EXPECT_EQ(start->h264Width(), 1920);
    EXPECT_EQ(start->h264Height(), 1080);
    EXPECT_EQ(start->hevcWidth(), 3840);
    EXPECT_EQ(start->hevcHeight(), 2160);
    EXPECT_EQ(start->value6() + start->value7() + start->value10() + start->value11(), 11 + 12 + 13 + 14);
    EXPECT_EQ(start->h264MacroblockBudget(), 8160);
    EXPECT_EQ(start->hevcMacroblockBudget(), 32640);

    // Without field 4 the picture mode is -1 and the groups stay 0.
    auto* plain = sample("video.StartVideo.noMode").as<TLPVideoMessageStartVideo>();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pictureMode(), -1);
    EXPECT_EQ(plain->h264Width() | plain->hevcWidth() | plain->h264MacroblockBudget(), 0);

    auto* mode = sample("video.SetDisplayMode").as<TLPVideoMessageSetDisplayMode>();
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->displayId(), 0x10001u);
    EXPECT_EQ(mode->modeId(), 7u);
    EXPECT_EQ(mode->modeValue(), 60.0);
    EXPECT_EQ(mode->modeSize(), (ZIntSize{1920, 1080}));

    auto* hello = sample("video.ClientHello").as<TLPVideoMessageClientHello>();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version(), 1);
}

// The displays the peer's DisplayInfo sample describes, as objects.
TLDisplayInfoList peerDisplays() {
    TLDisplayModeList modes = {
        TLDisplayMode::modeWithId(3, {2560, 1440}, {1280, 720}, 59.94, 32, 2.0, false),
        TLDisplayMode::modeWithId(7, {1920, 1080}, {1920, 1080}, 60.0, 32, 1.0, true),
    };
    return {
        TLDisplayInfo::displayWithId(0x10001, {0, 0, 2560, 1440}, {0, 0, 1280, 720}, modes, 3),
        TLDisplayInfo::displayWithId(0x20002, {-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, {}, kTLNoCurrentMode),
    };
}

TEST_F(TLPVideoMessageTest, DisplayInfoKeepsIdsRectanglesModesAndCurrentMode) {
    ZRef<TLPVideoMessageDisplayInfo> built = TLPVideoMessageDisplayInfo::messageWith(
        0x10001, {-1920, 0, 4480, 1440}, {-1920, 0, 3200, 1080}, peerDisplays(), 0, 0);
    EXPECT_EQ(TLPTest::hex(encode(built)), TLPTest::hex(body("video.DisplayInfo")));

    auto* info = sample("video.DisplayInfo").as<TLPVideoMessageDisplayInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mainDisplayId(), 0x10001u);
    EXPECT_EQ(info->physicalRect(), (ZIntRect{-1920, 0, 4480, 1440}));
    EXPECT_EQ(info->logicalRect(), (ZIntRect{-1920, 0, 3200, 1080}));
    TLDisplayInfoList expected = peerDisplays();
    ASSERT_EQ(info->displays().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const TLDisplayInfo& got = *info->displays()[i];
        EXPECT_EQ(got.displayId(), expected[i]->displayId());
        EXPECT_EQ(got.physicalRect(), expected[i]->physicalRect());
        EXPECT_EQ(got.logicalRect(), expected[i]->logicalRect());
        EXPECT_EQ(got.currentModeId(), expected[i]->currentModeId());
        ASSERT_EQ(got.modes().size(), expected[i]->modes().size());
        for (size_t m = 0; m < got.modes().size(); ++m)
            EXPECT_TRUE(got.modes()[m]->isEqual(expected[i]->modes()[m].get())) << i << " " << m;
    }
    ZRef<TLDisplayMode> current = info->displays()[0]->currentMode();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->scale(), 2.0);
    EXPECT_FALSE(info->displays()[1]->currentMode());

    // A peer that leaves out refresh, depth and interlace: they come back 0.
    auto* sparse = sample("video.DisplayInfo.sparseMode").as<TLPVideoMessageDisplayInfo>();
    ASSERT_TRUE(sparse);
    ASSERT_EQ(sparse->displays().size(), 1u);
    ZRef<TLDisplayMode> only = sparse->displays()[0]->currentMode();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->refreshRate(), 0.0);
    EXPECT_EQ(only->bitsPerPixel(), 0u);
    EXPECT_FALSE(only->isInterlaced());
    EXPECT_EQ(only->logicalSize(), (ZIntSize{1280, 720}));
}

ZRef<TLPVideoMessageFrameData> frameData(uint32_t subtype, bool expectsAck) {
    ZRef<TLPVideoMessageFrameData> frame = TLPVideoMessageFrameData::init();
    Bytes bytes = frameBytes();
    frame->setSubtype(subtype);
    frame->setSample(ZMediaSample::sampleWithBytes(nullptr, bytes.data(), bytes.size(), 0, 1.5, nullptr));
    frame->setExpectsAck(expectsAck);
    return frame;
}

TEST_F(TLPVideoMessageTest, FrameDataCarriesTheStatisticsOfItsEncoder) {
    // Without an encoder the frame ends after field 4.
    ZRef<TLPVideoMessageFrameData> raw = frameData(201, false);
    EXPECT_EQ(TLPTest::hex(encode(raw)), TLPTest::hex(body("video.FrameData.raw")));

    // ZVS: a quality setting (7), no bit rate (11).
    ZRef<TLPVideoMessageFrameData> zvs = frameData(410, true);
    zvs->setHasStatistics(true);
    zvs->setCaptureLatency(1500);
    zvs->setEncodeTime(2500);
    zvs->setHasQuality(true);
    zvs->setQuality(0.75);
    zvs->setSourceName(ZString::constant("DD"));
    zvs->setTotalTime(4000);
    EXPECT_EQ(TLPTest::hex(encode(zvs)), TLPTest::hex(body("video.FrameData.zvs")));

    // H.264: a bit rate, no quality.
    ZRef<TLPVideoMessageFrameData> h264 = frameData(400, true);
    h264->setHasStatistics(true);
    h264->setCaptureLatency(1000);
    h264->setEncodeTime(3000);
    h264->setEncoderName(ZString::constant("h264 sw"));
    h264->setEncoderValue(2);
    h264->setHasBitRate(true);
    h264->setBitRate(4000000);
    h264->setTotalTime(4000);
    EXPECT_EQ(TLPTest::hex(encode(h264)), TLPTest::hex(body("video.FrameData.h264")));

    struct Case {
        const char* name;
        bool hasStatistics, hasQuality, hasBitRate;
    } cases[] = {{"video.FrameData.raw", false, false, false},
                 {"video.FrameData.zvs", true, true, false},
                 {"video.FrameData.h264", true, false, true}};
    for (const Case& c : cases) {
        auto* frame = sample(c.name).as<TLPVideoMessageFrameData>();
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->hasStatistics(), c.hasStatistics) << c.name;
        EXPECT_EQ(frame->hasQuality(), c.hasQuality) << c.name;
        EXPECT_EQ(frame->hasBitRate(), c.hasBitRate) << c.name;
        ASSERT_TRUE(frame->sample()) << c.name;
        EXPECT_EQ(frame->sample()->timestamp(), 1.5);
        ASSERT_TRUE(frame->sample()->buffer());
        Bytes expected = frameBytes();
        ASSERT_EQ(frame->sample()->buffer()->length(), expected.size());
        EXPECT_EQ(std::memcmp(frame->sample()->buffer()->bytes(), expected.data(), expected.size()), 0);
    }
    auto* frame = sample("video.FrameData.raw").as<TLPVideoMessageFrameData>();
    EXPECT_EQ(frame->captureLatency() | frame->encodeTime() | frame->encoderValue() | frame->totalTime(), 0);
    EXPECT_FALSE(frame->encoderName());
    EXPECT_FALSE(frame->expectsAck());
    frame = sample("video.FrameData.h264").as<TLPVideoMessageFrameData>();
    EXPECT_EQ(frame->bitRate(), 4000000);
    EXPECT_STREQ(frame->encoderName()->UTF8String(), "h264 sw");
    EXPECT_TRUE(frame->expectsAck());
}

TEST_F(TLPVideoMessageTest, CursorMessages) {
    // A 3 by 2 BGRA32 bitmap whose rows are padded sends its 24 pixel bytes.
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    bitmap->setSize({3, 2});
    ASSERT_GT(bitmap->bytesPerRow(), 12);
    for (int64_t row = 0; row < 2; ++row)
        for (int64_t i = 0; i < 12; ++i)
            bitmap->rowAddress(row)[i] = static_cast<uint8_t>(row * 12 + i);
    ZRef<TLPVideoMessageNewCursorImage> image = TLPVideoMessageNewCursorImage::messageWith(bitmap, 1, 2, 3, 2.0);
    EXPECT_EQ(TLPTest::hex(encode(image)), TLPTest::hex(body("video.NewCursorImage")));

    auto* decoded = sample("video.NewCursorImage").as<TLPVideoMessageNewCursorImage>();
    ASSERT_TRUE(decoded && decoded->image());
    EXPECT_EQ(decoded->image()->size(), (ZIntSize{3, 2}));
    EXPECT_EQ(decoded->image()->format(), kZBitmapFormatBGRA32);
    EXPECT_EQ(decoded->image()->rowAddress(1)[11], 23);
    EXPECT_EQ(decoded->hotSpotX(), 1);
    EXPECT_EQ(decoded->hotSpotY(), 2);
    EXPECT_EQ(decoded->slot(), 3);
    EXPECT_EQ(decoded->scale(), 2.0);

    // Without a cache: no field 4; the reader reports slot -1 and scale 1.0.
    ZRef<TLPVideoMessageNewCursorImage> uncached = TLPVideoMessageNewCursorImage::messageWith(bitmap, 0, 0, -1, 1.0);
    ZRef<ZBinaryDecoder> fields;
    Bytes uncachedBody = encode(uncached);
    ASSERT_EQ(ZBinaryDecoder::createWithBytes(uncachedBody.data(), uncachedBody.size(), fields), kZOK);
    EXPECT_EQ(fields->occurrenceCount(4), 0u);
    auto* noSlot = sample("video.NewCursorImage.noSlot").as<TLPVideoMessageNewCursorImage>();
    ASSERT_TRUE(noSlot);
    EXPECT_EQ(noSlot->slot(), -1);
    EXPECT_EQ(noSlot->scale(), 1.0);

    // (100.5, 20.25) comes back exactly; (0.1, 0.2) at float precision.
    EXPECT_EQ(TLPTest::hex(encode(TLPVideoMessageCursorLocation::messageWith(100.5, 20.25))),
              TLPTest::hex(body("video.CursorLocation")));
    auto* location = sample("video.CursorLocation").as<TLPVideoMessageCursorLocation>();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->x(), 100.5);
    EXPECT_EQ(location->y(), 20.25);
    ZRef<TLPVideoMessageCursorLocation> rounded = TLPVideoMessageCursorLocation::init();
    ASSERT_EQ(decodeInto(*rounded, encode(TLPVideoMessageCursorLocation::messageWith(0.1, 0.2))), kZOK);
    EXPECT_EQ(rounded->x(), static_cast<double>(0.1f));
    EXPECT_EQ(rounded->y(), static_cast<double>(0.2f));

    EXPECT_EQ(sample("video.UseCachedCursor").as<TLPVideoMessageUseCachedCursor>()->slot(), 3);
    EXPECT_TRUE(sample("video.CursorVisibility").as<TLPVideoMessageCursorVisibility>()->isVisible());
    EXPECT_TRUE(sample("video.FrameMarker").as<TLPVideoMessageFrameMarker>()->marker());
    EXPECT_EQ(sample("video.FrameAck").as<TLPVideoMessageFrameAck>()->value3(), 1e300);

    // Flags read any non-zero value as 1.
    for (int64_t v : {2, 256, -1}) {
        ZRef<TLPVideoMessageCursorVisibility> visibility = TLPVideoMessageCursorVisibility::init();
        ASSERT_EQ(decodeInto(*visibility, Body().i(0, 18).i(1, v).bytes()), kZOK);
        EXPECT_TRUE(visibility->isVisible()) << v;
        ZRef<TLPVideoMessageFrameMarker> marker = TLPVideoMessageFrameMarker::init();
        ASSERT_EQ(decodeInto(*marker, Body().i(0, 14).i(1, v).bytes()), kZOK);
        EXPECT_TRUE(marker->marker()) << v;
    }
}

TEST_F(TLPVideoMessageTest, MediaTypeAndWindowList) {
    ZRef<ZMutableMediaType> h264 = ZMutableMediaType::videoType(400);
    ASSERT_EQ(h264->setIntForKey(1, 1920), kZOK);
    EXPECT_EQ(TLPTest::hex(encode(TLPVideoMessageMediaType::messageWith(400, h264))),
              TLPTest::hex(body("video.MediaType")));

    auto* type = sample("video.MediaType").as<TLPVideoMessageMediaType>();
    ASSERT_TRUE(type && type->mediaType());
    EXPECT_EQ(type->mediaType()->majorType(), 2);
    EXPECT_EQ(type->mediaType()->subtype(), 400);
    EXPECT_EQ(type->mediaType()->intForKey(1), 1920);
    EXPECT_TRUE(ZConformsTo<ZMutableMediaType>(type->mediaType()));

    auto* windows = sample("video.WindowList").as<TLPVideoMessageWindowList>();
    ASSERT_TRUE(windows && windows->windowList());
    ASSERT_EQ(windows->windowList()->windows()->count(), 1u);

    // A missing list travels as a null field, which a reader refuses.
    ZRef<TLPVideoMessageWindowList> empty = TLPVideoMessageWindowList::init();
    Bytes nullBody = encode(empty);
    EXPECT_EQ(TLPTest::hex(nullBody), TLPTest::hex(Body().i(0, 11).null(1).bytes()));
    EXPECT_EQ(decodeInto(*TLPVideoMessageWindowList::init(), nullBody), kZErrNotFound);
}

// Bodies a reader must refuse, each with the code it gives.
TEST(TLPVideoMessageRefusals, RequiredFieldsGroupsAndNestedRecords) {
    const Body rect = Body().i(0, 0).i(1, 0).i(2, 640).i(3, 480);
    const Body size = Body().i(0, 640).i(1, 480);
    auto startVideo = [&] { return Body().i(0, 4).i(1, 1).n(2, rect).n(3, size); };
    auto clientInfo = [] { return Body().i(0, 2).i(2, 0).i(3, 0).i(4, 1920).i(5, 1080).i(7, 0); };
    Bytes pastTheEnd = Body().i(0, 4).i(1, 1).bytes();
    Bytes cut = Body::varint(2 << 3 | 6);  // a rectangle whose length runs past the body
    pastTheEnd.insert(pastTheEnd.end(), cut.begin(), cut.end());
    pastTheEnd.push_back(40);
    pastTheEnd.insert(pastTheEnd.end(), {0, 0, 2, 0});
    struct Case {
        const char* name;
        Bytes body;
        int32_t expected;
    } cases[] = {
        {"hello without version", Body().i(0, 0).bytes(), kZErrNotFound},
        {"hello version as text", Body().i(0, 0).s(1, "1").bytes(), kZErrNotFound},
        {"client info 8 without 9", clientInfo().i(8, 1).bytes(), kZErrNotFound},
        {"client info 10 without 11", clientInfo().i(10, 1).bytes(), kZErrNotFound},
        {"client info without 7", Body().i(0, 2).i(2, 0).i(3, 0).i(4, 1).i(5, 1).bytes(), kZErrNotFound},
        {"start video group cut short", startVideo().i(6, 1).i(7, 2).i(8, 3).bytes(), kZErrNotFound},
        {"start video budget group cut short", startVideo().i(14, 1).bytes(), kZErrNotFound},
        {"start video size as bytes", Body().i(0, 4).i(1, 1).n(2, rect).b(3, {1, 2}).bytes(), kZErrNotFound},
        {"start video rect without height",
         Body().i(0, 4).i(1, 1).n(2, Body().i(0, 0).i(1, 0).i(2, 1)).n(3, size).bytes(), kZErrNotFound},
        {"start video rect past its body", pastTheEnd, kZErrNotFound},
        {"start video mode as double", startVideo().d(4, 0.0).bytes(), kZErrNotFound},
        {"set display mode without size", Body().i(0, 30).i(1, 1).i(2, 2).d(3, 1.0).bytes(), kZErrNotFound},
        {"frame data without ack flag", Body().i(0, 7).n(3, Body().i(0, 0).b(3, {})).bytes(), kZErrNotFound},
        {"frame ack with two values", Body().i(0, 8).d(1, 0).d(2, 0).bytes(), kZErrNotFound},
        {"cursor location x as integer", Body().i(0, 15).i(1, 1).f(2, 1).bytes(), kZErrNotFound},
        {"display info mode without scale",
         Body()
             .i(0, 3)
             .i(1, 0)
             .n(2, rect)
             .n(3, rect)
             .n(4, Body().i(0, 1).n(1, rect).n(2, rect).i(3, 0).n(4, Body().i(0, 0).n(1, size).n(2, size)))
             .i(5, 0)
             .bytes(),
         kZErrNotFound},
        {"display info without field 5", Body().i(0, 3).i(1, 0).n(2, rect).n(3, rect).bytes(), kZErrNotFound},
        {"display record without id",
         Body().i(0, 3).i(1, 0).n(2, rect).n(3, rect).n(4, Body().n(1, rect)).i(5, 0).bytes(), kZErrNotFound},
    };
    for (const Case& c : cases) {
        Decoded d = decode("video", c.body);
        EXPECT_EQ(d.result.code(), c.expected) << c.name;
    }
}

// A shared record that is there, within its body, but whose own fields do
// not index is refused with the indexing's code (-1), not as absent (-9).
TEST(TLPVideoMessageRefusals, PresentRecordsThatDoNotIndex) {
    const Body rect = Body().i(0, 0).i(1, 0).i(2, 640).i(3, 480);
    const Body size = Body().i(0, 640).i(1, 480);
    // A key of the unknown wire type 7, and a varint cut off by the record's end.
    const Body unknownType = Body().i(0, 640).raw(Body::varint(1 << 3 | 7));
    const Body cutVarint = Body().i(0, 640).raw(Body::varint(1 << 3)).raw({0x80});
    struct Case {
        const char* name;
        Bytes body;
        int32_t expected;
    } cases[] = {
        {"start video rect of an unknown type", Body().i(0, 4).i(1, 1).n(2, unknownType).n(3, size).bytes(), kZErrFail},
        {"start video rect cut inside", Body().i(0, 4).i(1, 1).n(2, cutVarint).n(3, size).bytes(), kZErrFail},
        {"start video size of an unknown type", Body().i(0, 4).i(1, 1).n(2, rect).n(3, unknownType).bytes(), kZErrFail},
        {"start video size cut inside", Body().i(0, 4).i(1, 1).n(2, rect).n(3, cutVarint).bytes(), kZErrFail},
        {"set display mode size of an unknown type", Body().i(0, 30).i(1, 1).i(2, 2).d(3, 1.0).n(4, unknownType).bytes(),
         kZErrFail},
        {"set display mode size cut inside", Body().i(0, 30).i(1, 1).i(2, 2).d(3, 1.0).n(4, cutVarint).bytes(),
         kZErrFail},
        {"display info rect cut inside", Body().i(0, 3).i(1, 0).n(2, cutVarint).n(3, rect).i(5, 0).bytes(), kZErrFail},
        // Absent stays -9: the field missing, of another type, or past the body.
        {"start video without size", Body().i(0, 4).i(1, 1).n(2, rect).bytes(), kZErrNotFound},
        {"start video size as bytes", Body().i(0, 4).i(1, 1).n(2, rect).b(3, {1, 2}).bytes(), kZErrNotFound},
        {"set display mode size as text", Body().i(0, 30).i(1, 1).i(2, 2).d(3, 1.0).s(4, "640").bytes(),
         kZErrNotFound},
        // A well-formed record that lacks a field of its own is -9 as well.
        {"set display mode size without height", Body().i(0, 30).i(1, 1).i(2, 2).d(3, 1.0).n(4, Body().i(0, 1)).bytes(),
         kZErrNotFound},
    };
    for (const Case& c : cases) {
        Decoded d = decode("video", c.body);
        EXPECT_EQ(d.result.code(), c.expected) << c.name;
    }
}

// The bitmap record is checked against its format and size before any
// bitmap is made.
TEST(TLPVideoMessageRefusals, CursorBitmapRecords) {
    auto cursor = [](int64_t width, int64_t height, int64_t format, size_t bytes) {
        return Body()
            .i(0, 16)
            .n(1, Body().i(0, width).i(1, height).i(2, format).b(3, Bytes(bytes, 7)))
            .i(2, 0)
            .i(3, 0)
            .bytes();
    };
    struct Case {
        const char* name;
        Bytes body;
        int32_t expected;
    } cases[] = {
        {"BGRA32 3x2 with 24 bytes", cursor(3, 2, kZBitmapFormatBGRA32, 24), kZOK},
        {"RGB565 3x2 with 12 bytes", cursor(3, 2, kZBitmapFormatRGB565, 12), kZOK},
        {"RGB555 3x2 with 24 bytes", cursor(3, 2, kZBitmapFormatRGB555, 24), kZErrFail},
        {"BGRA32 3x2 with 23 bytes", cursor(3, 2, kZBitmapFormatBGRA32, 23), kZErrFail},
        {"BGRA32 3x2 with 25 bytes", cursor(3, 2, kZBitmapFormatBGRA32, 25), kZErrFail},
        {"empty bitmap", cursor(0, 0, kZBitmapFormatRGBA32, 0), kZOK},
        {"unknown format", cursor(1, 1, 4, 4), kZErrFail},
        {"negative format", cursor(1, 1, -1, 4), kZErrFail},
        {"negative width", cursor(-1, -4, kZBitmapFormatRGBA32, 16), kZErrFail},
        {"negative height", cursor(1, -1, kZBitmapFormatRGBA32, 0), kZErrFail},
        {"widest side",
         cursor(TLPVideoRecords::kMaxBitmapSide, 1, kZBitmapFormatRGB565, 2 * TLPVideoRecords::kMaxBitmapSide), kZOK},
        {"too wide", cursor(TLPVideoRecords::kMaxBitmapSide + 1, 0, kZBitmapFormatRGBA32, 0), kZErrFail},
        {"too tall", cursor(0, TLPVideoRecords::kMaxBitmapSide + 1, kZBitmapFormatRGBA32, 0), kZErrFail},
        {"sides whose product overflows 32 bits", cursor(65536, 65536, kZBitmapFormatRGBA32, 0), kZErrFail},
        {"pixels as text", Body().i(0, 16).n(1, Body().i(0, 1).i(1, 1).i(2, 0).s(3, "abcd")).i(2, 0).i(3, 0).bytes(),
         kZErrNotFound},
    };
    for (const Case& c : cases) {
        Decoded d = decode("video", c.body);
        EXPECT_EQ(d.result.code(), c.expected) << c.name;
        auto* image = d.as<TLPVideoMessageNewCursorImage>();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->image() != nullptr, c.expected == kZOK) << c.name;
    }
    // A bitmap of a format without a code is not written.
    ZRef<ZBitmapGeneric> odd = ZBitmapGeneric::bitmapWithFormat(9);
    odd->setSize({1, 1});
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_EQ(TLPVideoMessageNewCursorImage::messageWith(odd, 0, 0, -1, 1.0)->encodeWithCoder(*encoder),
              kZErrInvalidArguments);
}

TEST(TLPVideoMessageValues, NonFiniteFloatsDecodeAndTravelBack) {
    const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 1e300, -0.0};
    for (double v : values) {
        // A double where a float travels, and a float of the value.
        for (const Bytes& body :
             {Body().i(0, 15).d(1, v).d(2, v).bytes(), Body().i(0, 15).f(1, static_cast<float>(v)).f(2, 0).bytes()}) {
            ZRef<TLPVideoMessageCursorLocation> location = TLPVideoMessageCursorLocation::init();
            ASSERT_EQ(decodeInto(*location, body), kZOK) << v;
            Bytes again = encode(location);
            ZRef<TLPVideoMessageCursorLocation> back = TLPVideoMessageCursorLocation::init();
            ASSERT_EQ(decodeInto(*back, again), kZOK);
            EXPECT_EQ(std::isnan(back->x()), std::isnan(v));
            if (!std::isnan(v)) {
                EXPECT_EQ(back->x(), static_cast<double>(static_cast<float>(v)));
            }
        }
    }
}

TEST(TLPVideoMessageNames, BaseNameOnlyWhereTheChannelGivesIt) {
    struct Case {
        ZRef<ZObject> message;
        bool answersBase;
    } cases[] = {
        {ZRef<ZObject>(TLPVideoMessageServerInfo::init().get()), true},
        {ZRef<ZObject>(TLPVideoMessageClientInfo::init().get()), true},
        {ZRef<ZObject>(TLPVideoMessageCursorLocation::init().get()), true},
        {ZRef<ZObject>(TLPVideoMessageNewCursorImage::init().get()), true},
        {ZRef<ZObject>(TLPVideoMessageUseCachedCursor::init().get()), true},
        {ZRef<ZObject>(TLPVideoMessageCursorVisibility::init().get()), true},
        {ZRef<ZObject>(TLPVideoMessageClientHello::init().get()), false},
        {ZRef<ZObject>(TLPVideoMessageStartVideo::init().get()), false},
        {ZRef<ZObject>(TLPVideoMessageFrameData::init().get()), false},
        {ZRef<ZObject>(TLPVideoMessageSetDisplayMode::init().get()), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZConformsTo<TLPVideoMessage>(c.message.get()) != nullptr, c.answersBase) << c.message->className();
        EXPECT_TRUE(ZConformsTo<MDataCoding>(c.message.get())) << c.message->className();
    }
}

}  // namespace

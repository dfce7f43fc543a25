#include "ArborFoundation/Streams/ZStreamToString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ZTestStreams.h"

namespace {

ZRef<ZStreamToString> decoderOver(const std::string& bytes, ZRef<ZDataInputStream>* keep) {
    *keep = ZDataInputStream::streamWithBytes(bytes.data(), bytes.size());
    auto decoder = ZStreamToString::create();
    EXPECT_EQ(decoder->setStream(keep->get()), kZOK);
    return decoder;
}

// Every answer of readCharacter (or readCodePoint) until the first failure,
// which ends the list as a negative number.
std::vector<int64_t> allCharacters(MTextInput& input) {
    std::vector<int64_t> out;
    for (int i = 0; i < 100; ++i) {
        ZChar unit = 0;
        ZResult r = input.readCharacter(unit);
        if (r.failed()) {
            out.push_back(r.code());
            if (r != kZErrFail)
                break;
            continue;  // a malformed sequence is dropped; go on
        }
        out.push_back(unit);
    }
    return out;
}

std::vector<int64_t> allCodePoints(MTextInput& input) {
    std::vector<int64_t> out;
    for (int i = 0; i < 100; ++i) {
        uint32_t codePoint = 0;
        ZResult r = input.readCodePoint(codePoint);
        if (r.failed()) {
            out.push_back(r.code());
            if (r != kZErrFail)
                break;
            continue;
        }
        out.push_back(codePoint);
    }
    return out;
}

TEST(ZStreamToStringTest, DecodesUTF8IntoUnitsAndCodePoints) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int64_t> units;
        std::vector<int64_t> codePoints;
    };
    const Case cases[] = {
        {"ASCII", "Hi", {'H', 'i', kZErrEOF}, {'H', 'i', kZErrEOF}},
        {"euro sign", "\xE2\x82\xAC", {0x20AC, kZErrEOF}, {0x20AC, kZErrEOF}},
        {"outside the basic plane", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00, kZErrEOF}, {0x1F600, kZErrEOF}},
        {"two-byte form", "\xC3\xA9!", {0xE9, '!', kZErrEOF}, {0xE9, '!', kZErrEOF}},
        {"empty", "", {kZErrEOF}, {kZErrEOF}},
        // A byte that cannot start a sequence fails once and is dropped.
        {"stray continuation byte", "a\x80z", {'a', kZErrFail, 'z', kZErrEOF}, {'a', kZErrFail, 'z', kZErrEOF}},
        {"invalid lead byte", "\xFFok", {kZErrFail, 'o', 'k', kZErrEOF}, {kZErrFail, 'o', 'k', kZErrEOF}},
        // A sequence whose continuation is not one fails as a whole.
        {"broken sequence", "\xE2(\xAC" "b", {kZErrFail, 'b', kZErrEOF}, {kZErrFail, 'b', kZErrEOF}},
        // A sequence cut short by the end answers the end.
        {"truncated at the end", "a\xE2\x82", {'a', kZErrEOF}, {'a', kZErrEOF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZDataInputStream> keep;
        auto units = decoderOver(c.bytes, &keep);
        EXPECT_EQ(allCharacters(*units), c.units);
        auto codePoints = decoderOver(c.bytes, &keep);
        EXPECT_EQ(allCodePoints(*codePoints), c.codePoints);
    }
}

TEST(ZStreamToStringTest, ASequenceSplitAcrossArrivalsIsCompletedLater) {
    auto pipe = ZStreamTest::ZPipeInputStream::create();
    pipe->setTimeout(0.05);
    auto decoder = ZStreamToString::create();
    EXPECT_TRUE(decoder->setStream(pipe.get()).ok());
    pipe->push("\xE2\x82");
    ZChar unit = 0;
    EXPECT_EQ(decoder->readCharacter(unit), kZErrTimeout);
    pipe->push("\xAC");
    EXPECT_EQ(decoder->readCharacter(unit), kZOK);
    EXPECT_EQ(unit, 0x20AC);
}

TEST(ZStreamToStringTest, WithoutAStreamReadsFail) {
    auto decoder = ZStreamToString::create();
    ZChar unit = 0;
    uint32_t codePoint = 0;
    EXPECT_EQ(decoder->readCharacter(unit), kZErrFail);
    EXPECT_EQ(decoder->readCodePoint(codePoint), kZErrFail);
    EXPECT_EQ(decoder->conformsTo(MTextInput::kClassName), static_cast<MTextInput*>(decoder.get()));
    EXPECT_EQ(decoder->conformsTo(ZStreamToString::kClassName), decoder.get());
}

}  // namespace

#include "ArborMedia/Media/ZMFBitstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kLong = {0, 0, 0, 1};
const Bytes kShort = {0, 0, 1};
const Bytes kAud = {0x09, 0xF0};
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0x8C};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};

TEST(ZMFBitstreamTest, ShortStartCodesAreWidened) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"every unit after a 3-byte code", concat({kShort, kSps, kShort, kPps, kShort, kIdr}),
         concat({kLong, kSps, kLong, kPps, kLong, kIdr})},
        {"4-byte codes stay", concat({kLong, kSps, kLong, kPps}), concat({kLong, kSps, kLong, kPps})},
        {"mixed", concat({kLong, kSps, kShort, kPps, kLong, kIdr}), concat({kLong, kSps, kLong, kPps, kLong, kIdr})},
        {"a code in the last three bytes", Bytes{0x42, 0, 0, 1}, Bytes{0x42, 0, 0, 0, 1}},
        {"00 00 00 00 01 keeps its extra zero", Bytes{0, 0, 0, 0, 1, 0x65}, Bytes{0, 0, 0, 0, 1, 0x65}},
        {"two bytes: nothing to scan", Bytes{0, 0}, Bytes{0, 0}},
        {"back-to-back short codes", Bytes{0, 0, 1, 0, 0, 1}, Bytes{0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (Case& c : cases) {
        Bytes bytes = c.in;
        EXPECT_EQ(ZMFWidenStartCodes(bytes), kZOK) << c.what;
        EXPECT_EQ(bytes, c.out) << c.what;
    }
    Bytes empty;
    EXPECT_EQ(ZMFWidenStartCodes(empty), kZErrFail);
}

TEST(ZMFBitstreamTest, ParameterSetsAtTheHeadOfASample) {
    struct Case {
        const char* what;
        Bytes in;
        ZResult expected;
    } cases[] = {
        {"AUD, SPS, PPS, IDR", concat({kLong, kAud, kLong, kSps, kLong, kPps, kLong, kIdr}), kZOK},
        {"SPS, PPS", concat({kLong, kSps, kLong, kPps}), kZOK},
        {"PPS before SPS", concat({kLong, kPps, kLong, kSps, kLong, kIdr}), kZOK},
        {"SEI first", concat({kLong, kSei, kLong, kSps, kLong, kPps, kLong, kIdr}), kZErrFail},
        {"a second SPS", concat({kLong, kSps, kLong, kSps, kLong, kPps}), kZErrFail},
        {"no PPS", concat({kLong, kSps, kLong, kIdr}), kZErrFail},
        {"only an SPS", concat({kLong, kSps}), kZErrFail},
        {"no start code", concat({kSps, kLong, kPps}), kZErrFail},
        {"a start code alone", kLong, kZErrFail},
    };
    for (const Case& c : cases) {
        Bytes sets = {0xAA};
        EXPECT_EQ(ZMFFindParameterSets(c.in.data(), c.in.size(), sets), c.expected) << c.what;
        if (c.expected == kZOK)
            EXPECT_EQ(sets, concat({kLong, kSps, kLong, kPps})) << c.what;
        else
            EXPECT_EQ(sets, Bytes{0xAA}) << c.what << ": left alone on failure";
    }
}

TEST(ZMFBitstreamTest, StartCodesBecomeLengths) {
    Bytes bytes = concat({kLong, kSps, kLong, kPps, kLong, kIdr});
    ASSERT_EQ(ZMFRewriteStartCodesAsLengths(bytes.data(), bytes.size()), kZOK);
    EXPECT_EQ(bytes, concat({Bytes{0, 0, 0, 5}, kSps, Bytes{0, 0, 0, 4}, kPps, Bytes{0, 0, 0, 5}, kIdr}));

    // A unit holding a 3-byte sequence stays whole: only 4-byte codes split.
    Bytes inner = concat({kLong, Bytes{0x65, 0, 0, 1, 0x22}});
    ASSERT_EQ(ZMFRewriteStartCodesAsLengths(inner.data(), inner.size()), kZOK);
    EXPECT_EQ(inner, (Bytes{0, 0, 0, 5, 0x65, 0, 0, 1, 0x22}));

    for (const Bytes& refused : {concat({kShort, kSps}), kLong, Bytes{}}) {
        Bytes copy = refused;
        EXPECT_EQ(ZMFRewriteStartCodesAsLengths(copy.data(), copy.size()), kZErrFail);
        EXPECT_EQ(copy, refused);
    }
}

}  // namespace

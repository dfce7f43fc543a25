#include "ArborFoundation/Compression/ZZLibHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Compression/ZZLibPeer.h"
#include "ArborFoundation/Data/ZData.h"
#include "Support/ZDebugCapture.h"

using namespace ZZLibTest;

namespace {

ZRef<ZData> dataOf(const std::string& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }

std::string bytesOf(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string();
}

// Deflates everything with compressBufferPart in small steps, finishing at
// the end.
std::string compressStepwise(ZZLibHelper& helper, const std::string& input, int32_t mode, int32_t level) {
    std::string out;
    const auto* in = reinterpret_cast<const uint8_t*>(input.data());
    uint64_t inLength = input.size();
    uint8_t area[100];
    for (;;) {
        uint8_t* next = area;
        uint64_t room = sizeof area;
        ZResult r = helper.compressBufferPart(&in, &inLength, next, room, inLength ? kZZLibNoFlush : kZZLibFinish,
                                              mode, level);
        out.append(reinterpret_cast<char*>(area), sizeof area - room);
        if (r == kZErrEOF)
            return out;
        if (r.failed() && r != kZErrZlibBuffer)
            return "failed";
    }
}

}  // namespace

TEST(ZZLibHelperTest, WindowBitsForEachMode) {
    EXPECT_EQ(ZZLibHelper::windowBitsForMode(0), -15);
    EXPECT_EQ(ZZLibHelper::windowBitsForMode(1), 15);
    EXPECT_EQ(ZZLibHelper::windowBitsForMode(2), 31);
    EXPECT_EQ(ZZLibHelper::windowBitsForMode(3), 15);
    EXPECT_EQ(ZZLibHelper::windowBitsForMode(-1), 15);
}

TEST(ZZLibHelperTest, ConformsToItsNameAndTheObjectDefaults) {
    ZRef<ZZLibHelper> helper = ZZLibHelper::create();
    ASSERT_TRUE(helper);
    EXPECT_STREQ(helper->className(), "ZZLibHelper");
    EXPECT_EQ(ZConformsTo<ZZLibHelper>(helper), helper.get());
    EXPECT_NE(helper->conformsTo(ZObject::kClassName), nullptr);
}

// The one-call expander against Python's compressor, with outputs that span
// many 64 KiB steps: an input that runs out in the first step (a megabyte of
// zeros) must still be inflated to its end.
TEST(ZZLibHelperTest, DecompressDataInflatesPeerStreamsToTheirEnd) {
    const std::vector<std::string> inputs = {"", "abc", mixedBytes(300000), std::string(1 << 20, '\0')};
    for (int32_t mode : {0, 1, 2}) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(input.size()) + " bytes");
            PeerResult peer = runPeer("compress", windowBits(mode), input);
            ASSERT_TRUE(peer.ok);
            ZRef<ZMutableData> out = ZZLibHelper::decompressData(dataOf(peer.bytes).get(), mode);
            ASSERT_TRUE(out);
            EXPECT_TRUE(bytesOf(out.get()) == input);
        }
    }
}

TEST(ZZLibHelperTest, DecompressDataReadsOnlyTheFirstGzipMember) {
    PeerResult first = runPeer("gzip", 0, "first");
    PeerResult second = runPeer("gzip", 0, "second");
    ASSERT_TRUE(first.ok && second.ok);
    ZRef<ZMutableData> out = ZZLibHelper::decompressData(dataOf(first.bytes + second.bytes).get(), kZZLibModeGzip);
    ASSERT_TRUE(out);
    EXPECT_EQ(bytesOf(out.get()), "first");
}

// A damaged stream never passes for a whole one: cut anywhere, or with a
// flipped byte, or in the wrong framing, the answer is null.
TEST(ZZLibHelperTest, DecompressDataRefusesTruncatedAndCorruptStreams) {
    const std::string input = mixedBytes(200000, 7);
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PeerResult peer = runPeer("compress", windowBits(mode), input);
        ASSERT_TRUE(peer.ok);
        const std::string& whole = peer.bytes;
        for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_FALSE(ZZLibHelper::decompressData(dataOf(whole.substr(0, cut)).get(), mode));
        }
        // The trailer does not match (raw deflate has none).
        if (mode != 0) {
            std::string damaged = whole;
            damaged[damaged.size() - 2] ^= 0x40;
            EXPECT_FALSE(ZZLibHelper::decompressData(dataOf(damaged).get(), mode));
        }
        // The wrong framing.
        EXPECT_FALSE(ZZLibHelper::decompressData(dataOf(whole).get(), (mode + 1) % 3));
    }
    EXPECT_FALSE(ZZLibHelper::decompressData(nullptr, 1));
}

// Stepwise deflate in each framing against Python's inflater, and stepwise
// inflate of Python's output in pieces of every kind.
TEST(ZZLibHelperTest, StepwiseCallsMatchThePeerBothWays) {
    const std::string input = mixedBytes(150000, 3);
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ZRef<ZZLibHelper> deflater = ZZLibHelper::create();
        const std::string compressed = compressStepwise(*deflater, input, mode, 9);
        PeerResult peer = runPeer("decompress", windowBits(mode), compressed);
        ASSERT_TRUE(peer.ok);
        EXPECT_TRUE(peer.bytes == input);

        PeerResult fromPeer = runPeer("compress", windowBits(mode), input);
        ASSERT_TRUE(fromPeer.ok);
        ZRef<ZZLibHelper> inflater = ZZLibHelper::create();
        std::string out;
        const auto* in = reinterpret_cast<const uint8_t*>(fromPeer.bytes.data());
        uint64_t inLength = 0;
        uint64_t fed = 0;
        ZResult r = kZOK;
        int steps = 0;
        while (r != kZErrEOF) {
            ASSERT_LT(++steps, 10000);
            // Input arrives 777 bytes at a time, output leaves 1000 at a time.
            if (inLength == 0 && fed < fromPeer.bytes.size()) {
                inLength = std::min<uint64_t>(777, fromPeer.bytes.size() - fed);
                fed += inLength;
            }
            uint8_t area[1000];
            uint8_t* next = area;
            uint64_t room = sizeof area;
            r = inflater->decompressBufferPart(in, inLength, next, room, fed == fromPeer.bytes.size(), mode);
            out.append(reinterpret_cast<char*>(area), sizeof area - room);
            ASSERT_TRUE(r.ok() || r == kZErrEOF || r == kZErrZlibBuffer) << r.code();
        }
        EXPECT_TRUE(out == input);
    }
}

TEST(ZZLibHelperTest, FailuresAreLoggedAndMapped) {
    ZDebugCapture capture;
    // A level zlib refuses: the init fails once and the state is not tried again.
    ZRef<ZZLibHelper> helper = ZZLibHelper::create();
    uint8_t area[64];
    uint8_t* out = area;
    uint64_t room = sizeof area;
    EXPECT_EQ(helper->compressBufferPart(nullptr, nullptr, out, room, kZZLibFinish, 1, 42), ZResult(kZErrZlib));
    EXPECT_EQ(helper->compressBufferPart(nullptr, nullptr, out, room, kZZLibFinish, 1, 9), ZResult(kZErrZlib));
    EXPECT_EQ(capture.count("compressBufferPart(): init error"), 1u);

    // Bytes that are not zlib data.
    const std::string junk = "this is not zlib data at all";
    const auto* in = reinterpret_cast<const uint8_t*>(junk.data());
    uint64_t inLength = junk.size();
    EXPECT_EQ(helper->decompressBufferPart(in, inLength, out, room, true, 1), ZResult(kZErrZlib));
    EXPECT_NE(capture.text().find("decompressBufferPart(): inflate error"), std::string::npos);

    // No input at all: no progress is possible.
    ZRef<ZZLibHelper> fresh = ZZLibHelper::create();
    inLength = 0;
    EXPECT_EQ(fresh->decompressBufferPart(in, inLength, out, room, false, 1), ZResult(kZErrZlibBuffer));
}

TEST(ZZLibHelperTest, FinishedDeflateTakesNothingMore) {
    ZRef<ZZLibHelper> helper = ZZLibHelper::create();
    const std::string compressed = compressStepwise(*helper, "abc", 2, 9);
    PeerResult peer = runPeer("gunzip", 0, compressed);
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.bytes, "abc");
    const uint8_t more[] = {'x'};
    const uint8_t* in = more;
    uint64_t inLength = 1;
    uint8_t area[64];
    uint8_t* out = area;
    uint64_t room = sizeof area;
    EXPECT_EQ(helper->compressBufferPart(&in, &inLength, out, room, kZZLibNoFlush, 2, 9), ZResult(kZErrZlib));
}

TEST(ZZLibHelperTest, DecompressBufferInflatesZlibFraming) {
    const std::string input = "hello hello hello hello";
    PeerResult peer = runPeer("compress", 15, input);
    ASSERT_TRUE(peer.ok);
    ZRef<ZZLibHelper> helper = ZZLibHelper::create();
    const auto* in = reinterpret_cast<const uint8_t*>(peer.bytes.data());
    uint64_t inLength = peer.bytes.size();
    uint8_t area[100];
    uint8_t* out = area;
    uint64_t room = sizeof area;
    ASSERT_EQ(helper->decompressBuffer(in, inLength, out, room), ZResult(kZOK));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), sizeof area - room), input);
    EXPECT_EQ(inLength, 0u);

    ZDebugCapture capture;
    ZRef<ZZLibHelper> other = ZZLibHelper::create();
    const std::string junk = "junk junk junk";
    in = reinterpret_cast<const uint8_t*>(junk.data());
    inLength = junk.size();
    out = area;
    room = sizeof area;
    EXPECT_EQ(other->decompressBuffer(in, inLength, out, room), ZResult(kZErrZlib));
    EXPECT_EQ(capture.count("decompressBuffer(): inflate error"), 1u);
    EXPECT_EQ(capture.count("decompressBuffer(): initial src:"), 1u);
    EXPECT_EQ(capture.count("decompressBuffer(): now in:"), 1u);
}

TEST(ZZLibHelperTest, UncompressBufferAnswers) {
    const std::string input = mixedBytes(5000, 9);
    PeerResult peer = runPeer("compress", 15, input);
    ASSERT_TRUE(peer.ok);
    std::string out(input.size(), '\0');
    uint64_t length = out.size();
    ASSERT_EQ(ZZLibHelper::uncompressBuffer(out.data(), length, peer.bytes.data(), peer.bytes.size()), ZResult(kZOK));
    EXPECT_EQ(length, input.size());
    EXPECT_TRUE(out == input);

    length = input.size() - 1;
    EXPECT_EQ(ZZLibHelper::uncompressBuffer(out.data(), length, peer.bytes.data(), peer.bytes.size()),
              ZResult(kZErrZlibBuffer));
    length = out.size();
    EXPECT_EQ(ZZLibHelper::uncompressBuffer(out.data(), length, peer.bytes.data(), peer.bytes.size() / 2),
              ZResult(kZErrFail));
    const std::string junk = "junk junk";
    EXPECT_EQ(ZZLibHelper::uncompressBuffer(out.data(), length, junk.data(), junk.size()), ZResult(kZErrFail));
}

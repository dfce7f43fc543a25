#include "ArborFoundation/Crypto/ZSHA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"

namespace {

const char kTwoBlock[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(ZSHATest, ReproducesTheFIPS180Examples) {
    struct Case {
        const char* name;
        ZRef<ZMutableData> (*digest)(const ZData*);
        const char* message;
        const char* expected;
    } cases[] = {
        {"SHA-1", &ZSHA::digestSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-1", &ZSHA::digestSHA1, kTwoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"SHA-224", &ZSHA::digestSHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"SHA-224", &ZSHA::digestSHA224, kTwoBlock, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {"SHA-256", &ZSHA::digestSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256", &ZSHA::digestSHA256, kTwoBlock,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA-256", &ZSHA::digestSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZHex(c.digest(ZDataOf(std::string(c.message)).get()).get()), c.expected)
            << c.name << " of \"" << c.message << "\"";
    EXPECT_EQ(ZHex(ZSHA::digestSHA1(nullptr).get()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Messages around the padding boundaries, fed whole and in uneven pieces,
// against Python's hashlib.
TEST(ZSHATest, PaddingBoundariesAndPiecesAgreeWithHashlib) {
    const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    std::string file;
    for (size_t n : lengths)
        file += ZHex(ZPatternBytes(n, static_cast<uint32_t>(n))) + "\n";
    const std::string path = ZWriteTemporaryFile(file);
    ZPeerOutput peer = ZRunPython("import sys, hashlib\n"
                                  "for line in open(sys.argv[1]):\n"
                                  "  m = bytes.fromhex(line.strip())\n"
                                  "  print(hashlib.sha1(m).hexdigest(), hashlib.sha224(m).hexdigest(),"
                                  " hashlib.sha256(m).hexdigest())\n",
                                  path);
    std::remove(path.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), std::size(lengths));
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const ZBytes message = ZPatternBytes(lengths[i], static_cast<uint32_t>(lengths[i]));
        std::string whole, pieces;
        for (int32_t bits : {160, 224, 256}) {
            ZRef<ZSHA> sha = ZSHA::shaWithBits(bits);
            ASSERT_TRUE(sha->update(ZDataOf(message).get()).ok());
            whole += (whole.empty() ? "" : " ") + ZHex(sha->final().get());
            // Pieces of 1, 2, 3, ... bytes cross the block boundaries at
            // every offset.
            ZRef<ZSHA> pieceWise = ZSHA::shaWithBits(bits);
            for (size_t at = 0, step = 1; at < message.size(); at += step, ++step) {
                const size_t n = std::min(step, message.size() - at);
                ASSERT_TRUE(pieceWise->update(ZData::dataWithBytes(message.data() + at, n).get()).ok());
            }
            pieces += (pieces.empty() ? "" : " ") + ZHex(pieceWise->final().get());
        }
        EXPECT_EQ(whole, lines[i]) << "length " << lengths[i];
        EXPECT_EQ(pieces, lines[i]) << "length " << lengths[i] << " in pieces";
    }
}

TEST(ZSHATest, OneMessagePerObjectAndUnsupportedSizes) {
    ZRef<ZSHA> sha = ZSHA::shaWithBits(256);
    ASSERT_TRUE(sha->update(ZDataOf(std::string("abc")).get()).ok());
    ZRef<ZMutableData> first = sha->final();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length(), 32u);
    // Finished: a second final answers the same digest, feeding is refused.
    EXPECT_EQ(sha->final().get(), first.get());
    EXPECT_EQ(sha->update(ZDataOf(std::string("more")).get()), kZErrFail);
    EXPECT_EQ(ZHex(sha->final().get()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    for (int32_t bits : {0, 128, 384, 512, -256}) {
        ZRef<ZSHA> unsupported = ZSHA::shaWithBits(bits);
        ASSERT_TRUE(unsupported);
        EXPECT_EQ(unsupported->update(ZDataOf(std::string("abc")).get()), kZErrFail) << bits;
        EXPECT_FALSE(unsupported->final()) << bits;
    }
}

}  // namespace

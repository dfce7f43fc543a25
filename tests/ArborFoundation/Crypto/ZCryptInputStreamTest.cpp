#include "ArborFoundation/Crypto/ZCryptInputStream.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Crypto/ZCryptStreamPeer.h"
#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"

namespace {

const ZBytes kKey = ZFromHex("2b7e151628aed2a6abf7158809cf4f3c");

ZRef<ZCryptInputStream> makeReader(ZInputStream* source, const ZBytes& key = kKey) {
    ZRef<ZCryptInputStream> reader = ZCryptInputStream::streamWithStream(source);
    EXPECT_TRUE(reader);
    if (reader) {
        EXPECT_TRUE(reader->setKey(ZDataOf(key).get()).ok());
    }
    return reader;
}

// Our writer's wire for the plaintext, written in pieces of the given sizes
// (cycled).
ZBytes ourWire(const ZBytes& plain, const std::vector<size_t>& writeSizes, const ZBytes& key = kKey) {
    ZRef<ZMutableData> sink = ZMutableData::data();
    ZRef<ZCryptOutputStream> writer =
        ZCryptOutputStream::streamWithStream(ZDataOutputStream::streamWithData(sink.get()).get());
    EXPECT_TRUE(writer->setKey(ZDataOf(key).get()).ok());
    for (size_t at = 0, i = 0; at < plain.size(); ++i) {
        const size_t n = std::min(writeSizes[i % writeSizes.size()], plain.size() - at);
        EXPECT_EQ(writer->write(plain.data() + at, n), kZOK);
        at += n;
    }
    const auto* bytes = static_cast<const uint8_t*>(sink->bytes());
    return ZBytes(bytes, bytes + sink->length());
}

// Reads until length bytes came or a read answers something other than
// success; reads of readSize bytes at most.
ZBytes readAll(ZCryptInputStream& reader, size_t length, size_t readSize, ZResult* last = nullptr) {
    ZBytes out(length);
    size_t got = 0;
    ZResult r = kZOK;
    while (got < length) {
        uint64_t n = 0;
        r = reader.read(out.data() + got, std::min(readSize, length - got), n);
        got += n;
        if (r != kZOK || n == 0)
            break;
    }
    out.resize(got);
    if (last)
        *last = r;
    return out;
}

// A wire written by the independent peer, with the frame lengths the format
// allows at its edges (empty frames, one-block frames, the largest length),
// read back whatever the sizes of the arrivals and of our reads.
TEST(ZCryptInputStreamTest, DecodesAnIndependentWriter) {
    const std::vector<uint32_t> lengths = {0, 1, 14, 15, 16, 30, 31, 0, 0, 65535, 32766, 7, 2};
    uint32_t total = 0;
    for (uint32_t n : lengths)
        total += n;
    const ZBytes plain = ZPatternBytes(total, 77);
    const ZBytes wire = ZPeerWriteStream(kKey, lengths, plain);
    ASSERT_FALSE(wire.empty());
    struct Case {
        uint64_t arrivalChunk;
        size_t readSize;
    } cases[] = {{1, 1}, {13, 7}, {16, 16}, {4096, 1000}, {1 << 20, 65536}, {100000, 3}};
    for (const Case& c : cases) {
        ZRef<ZTrickleInputStream> source = ZTrickleInputStream::make(wire, c.arrivalChunk);
        source->finish();
        ZRef<ZCryptInputStream> reader = makeReader(source.get());
        ZResult last;
        EXPECT_EQ(ZHex(readAll(*reader, plain.size(), c.readSize, &last)), ZHex(plain))
            << c.arrivalChunk << "/" << c.readSize;
        uint64_t n = 0;
        uint8_t more[4];
        EXPECT_EQ(reader->read(more, sizeof more, n), kZErrEOF);
        EXPECT_EQ(reader->byteCount(), plain.size());
    }
}

// Our own writer's frames, written in sizes that cross frame and block
// edges, arriving one byte at a time or in large pieces.
TEST(ZCryptInputStreamTest, RoundTripsOurWriter) {
    const ZBytes plain = ZPatternBytes(150000, 5);
    struct Case {
        std::vector<size_t> writes;
        uint64_t arrivalChunk;
        size_t readSize;
    } cases[] = {
        {{1}, 1 << 20, 4096},  // a frame per byte
        {{3, 14, 15, 16, 17, 1000}, 7, 5},
        {{32766}, 1 << 20, 32766},
        {{40000, 13}, 32768, 32768},
        {{65536}, 999, 100000},
    };
    for (const Case& c : cases) {
        const ZBytes input(plain.begin(), plain.begin() + (c.writes[0] == 1 ? 3000 : plain.size()));
        ZRef<ZTrickleInputStream> source = ZTrickleInputStream::make(ourWire(input, c.writes), c.arrivalChunk);
        source->finish();
        ZRef<ZCryptInputStream> reader = makeReader(source.get());
        EXPECT_EQ(ZHex(readAll(*reader, input.size(), c.readSize)), ZHex(input))
            << c.writes[0] << " " << c.arrivalChunk << " " << c.readSize;
    }
}

// A block that has partly arrived waits in the stream until the rest comes.
TEST(ZCryptInputStreamTest, PartialBlocksWaitForTheirRest) {
    const ZBytes plain = ZPatternBytes(20, 8);
    const ZBytes wire = ourWire(plain, {20});  // 16 random + 32 frame bytes
    ASSERT_EQ(wire.size(), 48u);
    ZRef<ZTrickleInputStream> source = ZTrickleInputStream::make(wire, 1 << 20);
    ZRef<ZCryptInputStream> reader = makeReader(source.get());
    uint8_t out[32] = {};
    uint64_t n = 99;
    // Nothing, then half the random block, then all of it and part of the
    // frame's first block.
    for (uint64_t available : {0, 10, 20}) {
        source->makeAvailable(available);
        EXPECT_EQ(reader->read(out, sizeof out, n), kZErrEmpty) << available;
        EXPECT_EQ(n, 0u) << available;
        EXPECT_EQ(reader->waitForData(0.0), kZErrEmpty) << available;
    }
    // The frame's first block: its 14 payload bytes.
    source->makeAvailable(32);
    ASSERT_EQ(reader->read(out, sizeof out, n), kZOK);
    EXPECT_EQ(ZHex(out, n), ZHex(plain.data(), 14));
    source->makeAvailable(40);
    EXPECT_EQ(reader->read(out, sizeof out, n), kZErrEmpty);
    source->makeAvailable(48);
    ASSERT_EQ(reader->read(out, sizeof out, n), kZOK);
    EXPECT_EQ(ZHex(out, n), ZHex(plain.data() + 14, 6));
    // A read of nothing answers "nothing yet" with a count of 0.
    n = 5;
    EXPECT_EQ(reader->read(out, 0, n), kZErrEmpty);
    EXPECT_EQ(n, 0u);
}

// Plaintext that sits decrypted or still encrypted in the stream's buffers
// is announced by waitForData even when the underlying stream has nothing
// new, so a reader waiting for events is not left hanging.
TEST(ZCryptInputStreamTest, WaitForDataSeesBufferedPlaintext) {
    const ZBytes plain = ZPatternBytes(100, 9);
    ZRef<ZTrickleInputStream> source = ZTrickleInputStream::make(ourWire(plain, {60, 0, 40}), 1 << 20);
    source->makeAllAvailable();  // everything arrives at once; no end yet
    ZRef<ZCryptInputStream> reader = makeReader(source.get());
    ASSERT_EQ(reader->waitForData(0.0), kZOK);
    uint8_t out[100];
    uint64_t n = 0;
    ASSERT_EQ(reader->read(out, 5, n), kZOK);
    // The underlying stream is drained into the ring now.
    ASSERT_EQ(source->waitForData(0.0), kZErrEmpty);
    EXPECT_EQ(reader->waitForData(0.0), kZOK);
    ASSERT_EQ(reader->read(out + 5, 55, n), kZOK);
    ASSERT_EQ(n, 55u);
    // The first frame is used up; the second is still encrypted in the ring.
    EXPECT_EQ(reader->waitForData(0.0), kZOK);
    ASSERT_EQ(reader->read(out + 60, 40, n), kZOK);
    ASSERT_EQ(n, 40u);
    EXPECT_EQ(ZHex(out, 100), ZHex(plain));
    EXPECT_EQ(reader->waitForData(0.0), kZErrEmpty);
}

// The end of the underlying stream is answered only after every byte that
// came before it; readToEnd and readFully (the base's loops) get them all.
TEST(ZCryptInputStreamTest, EndOfStreamComesAfterTheLastByte) {
    const ZBytes plain = ZPatternBytes(70001, 10);
    ZRef<ZData> wire = ZDataOf(ourWire(plain, {32766, 5000}));
    {
        ZRef<ZCryptInputStream> reader = makeReader(ZDataInputStream::streamWithData(wire.get()).get());
        ZRef<ZMutableData> all = reader->readToEnd();
        ASSERT_TRUE(all);
        EXPECT_EQ(ZHex(all.get()), ZHex(plain));
    }
    {
        ZRef<ZCryptInputStream> reader = makeReader(ZDataInputStream::streamWithData(wire.get()).get());
        ZBytes out(plain.size() + 10);
        uint64_t n = 0;
        EXPECT_EQ(reader->readFully(out.data(), out.size(), &n), kZErrEOF);
        ASSERT_EQ(n, plain.size());
        out.resize(n);
        EXPECT_EQ(out, plain);
    }
    // A wire cut inside a frame: what was decryptable comes, then the end.
    ZBytes cut = ourWire(plain, {100});
    cut.resize(16 + 112 + 16 + 5);  // random block, one frame, one block and a bit
    ZRef<ZCryptInputStream> reader = makeReader(ZDataInputStream::streamWithBytes(cut.data(), cut.size()).get());
    ZResult last;
    ZBytes got = readAll(*reader, 1000, 1000, &last);
    EXPECT_EQ(last, kZErrEOF);
    EXPECT_EQ(ZHex(got), ZHex(plain.data(), 114));
}

// An underlying failure reaches the caller unchanged, with the bytes the
// same call delivered from what arrived before it.
TEST(ZCryptInputStreamTest, UnderlyingFailureFollowsTheBytesBeforeIt) {
    const ZBytes plain = ZPatternBytes(100, 11);
    ZRef<ZTrickleInputStream> source = ZTrickleInputStream::make(ourWire(plain, {100}), 1 << 20);
    source->makeAllAvailable();
    source->failAt(16 + 64, kZErrResetByPeer);
    ZRef<ZCryptInputStream> reader = makeReader(source.get());
    uint8_t out[200];
    uint64_t n = 0;
    ASSERT_EQ(reader->read(out, sizeof out, n), kZErrResetByPeer);
    EXPECT_EQ(ZHex(out, n), ZHex(plain.data(), 62));  // the four whole blocks of the frame
    // The underlying stream carries on; so does the decryption.
    ASSERT_EQ(reader->read(out, sizeof out, n), kZOK);
    EXPECT_EQ(ZHex(out, n), ZHex(plain.data() + 62, 38));

    // Asked for less than what arrived, the bytes come first and the failure
    // with the read that finds nothing else.
    source = ZTrickleInputStream::make(ourWire(plain, {100}), 1 << 20);
    source->makeAllAvailable();
    source->failAt(16 + 64, kZErrResetByPeer);
    reader = makeReader(source.get());
    ASSERT_EQ(reader->read(out, 10, n), kZOK);
    ASSERT_EQ(reader->read(out + 10, 52, n), kZOK);
    EXPECT_EQ(ZHex(out, 62), ZHex(plain.data(), 62));
    n = 7;
    EXPECT_EQ(reader->read(out, sizeof out, n), kZErrResetByPeer);
    EXPECT_EQ(n, 0u);
}

// A new key applies from the same byte position on both sides, with a new
// chain from a zero chaining value.
TEST(ZCryptInputStreamTest, KeyChangeAtTheSameBytePosition) {
    const ZBytes secondKey = ZPatternBytes(16, 12);
    const ZBytes first = ZPatternBytes(50, 13), second = ZPatternBytes(70, 14);
    ZRef<ZMutableData> sink = ZMutableData::data();
    ZRef<ZCryptOutputStream> writer =
        ZCryptOutputStream::streamWithStream(ZDataOutputStream::streamWithData(sink.get()).get());
    ASSERT_TRUE(writer->setKey(ZDataOf(kKey).get()).ok());
    ASSERT_EQ(writer->write(first.data(), first.size()), kZOK);
    ASSERT_TRUE(writer->setKey(ZDataOf(secondKey).get()).ok());
    ASSERT_EQ(writer->write(second.data(), second.size()), kZOK);

    ZRef<ZCryptInputStream> reader = makeReader(ZDataInputStream::streamWithData(sink.get()).get());
    ZBytes out(first.size());
    uint64_t n = 0;
    ASSERT_EQ(reader->readFully(out.data(), out.size(), &n), kZOK);
    EXPECT_EQ(out, first);
    ASSERT_TRUE(reader->setKey(ZDataOf(secondKey).get()).ok());
    out.resize(second.size());
    ASSERT_EQ(reader->readFully(out.data(), out.size(), &n), kZOK);
    EXPECT_EQ(out, second);
}

TEST(ZCryptInputStreamTest, KeyNamesAndSubstream) {
    ZRef<ZDataInputStream> source = ZDataInputStream::streamWithBytes("0123456789abcdef", 16);
    ZRef<ZCryptInputStream> reader = ZCryptInputStream::streamWithStream(source.get());
    ASSERT_TRUE(reader);
    uint8_t out[4];
    uint64_t n = 0;
    EXPECT_EQ(reader->read(out, sizeof out, n), kZErrNotReady);
    EXPECT_EQ(reader->setKey(ZDataOf(ZBytes(8, 1)).get()), kZErrInvalidArguments);
    EXPECT_FALSE(ZCryptInputStream::streamWithStream(nullptr));

    for (ZClassName name : {ZCryptInputStream::kClassName, ZInputStream::kClassName, ZStream::kClassName,
                            ZObject::kClassName, MCancellable::kClassName, MRunLoopSourcePoll::kClassName,
                            MRunLoopSource::kClassName, MInputStreamAsyncRead::kClassName, MSubstreamInfo::kClassName})
        EXPECT_TRUE(reader->conformsTo(name)) << name;
    EXPECT_STREQ(reader->className(), "ZCryptInputStream");
    EXPECT_EQ(ZConformsTo<MSubstreamInfo>(reader.get())->substream().get(), static_cast<ZStream*>(source.get()));
    EXPECT_FALSE(reader->socketInfo());
}

}  // namespace

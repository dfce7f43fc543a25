#include "ArborFoundation/Compression/ZGUnZipStream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ArborFoundation/Compression/ZZLibHelper.h"
#include "ArborFoundation/Compression/ZZLibPeer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Streams/ZTestStreams.h"

using namespace ZZLibTest;
using ZStreamTest::ZPipeInputStream;

namespace {

ZRef<ZGUnZipStream> streamOver(int32_t mode, const std::string& bytes, ZRef<ZDataInputStream>* sourceOut = nullptr) {
    ZRef<ZGUnZipStream> stream = ZGUnZipStream::initWithStream(mode);
    ZRef<ZDataInputStream> source =
        ZDataInputStream::streamWithData(ZData::dataWithBytes(bytes.data(), bytes.size()).get());
    EXPECT_TRUE(stream->setSource(source.get()).ok());
    if (sourceOut)
        *sourceOut = source;
    return stream;
}

struct Drained {
    std::string bytes;
    ZResult final = kZOK;  // the answer that ended the reading
};

// Reads in pieces of the given size until a read fails (kZErrEOF included)
// or answers without bytes.
Drained drain(ZGUnZipStream& stream, uint64_t pieceSize) {
    Drained drained;
    std::string piece(pieceSize, '\0');
    for (;;) {
        uint64_t n = 0;
        ZResult r = stream.read(piece.data(), pieceSize, n);
        if (r.failed()) {
            drained.final = r;
            return drained;
        }
        if (n == 0)
            return drained;
        drained.bytes.append(piece.data(), n);
    }
}

}  // namespace

TEST(ZGUnZipStreamTest, ConformsToItsNameThenTheInputStreamAnswers) {
    ZRef<ZGUnZipStream> stream = ZGUnZipStream::initWithStream(2);
    ASSERT_TRUE(stream);
    EXPECT_STREQ(stream->className(), "ZGUnZipStream");
    EXPECT_EQ(ZConformsTo<ZGUnZipStream>(stream), stream.get());
    EXPECT_NE(stream->conformsTo(ZInputStream::kClassName), nullptr);
    EXPECT_NE(stream->conformsTo(MCancellable::kClassName), nullptr);
}

// Python's output in every framing, read with the body's length as the limit
// in 1-byte pieces and in one large piece: the same bytes, then kZErrEOF. The
// bytes after the body stay in the source.
TEST(ZGUnZipStreamTest, DecodesPeerBodiesInAnyPieceSize) {
    const std::string input = mixedBytes(100000, 5);
    const std::string after = "NEXT";
    for (int32_t mode : {0, 1, 2}) {
        PeerResult peer = runPeer("compress", windowBits(mode), input);
        ASSERT_TRUE(peer.ok);
        for (uint64_t pieceSize : {uint64_t{1}, uint64_t{4096}, uint64_t{1 << 20}}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", pieces of " + std::to_string(pieceSize));
            ZRef<ZDataInputStream> source;
            ZRef<ZGUnZipStream> stream = streamOver(mode, peer.bytes + after, &source);
            stream->reset(static_cast<int64_t>(peer.bytes.size()));
            Drained drained = drain(*stream, pieceSize);
            EXPECT_EQ(drained.final, ZResult(kZErrEOF));
            EXPECT_TRUE(drained.bytes == input);
            uint64_t n = 0;
            char rest[16];
            ASSERT_EQ(source->read(rest, sizeof rest, n), ZResult(kZOK));
            EXPECT_EQ(std::string(rest, n), after);
        }
    }
}

// An empty body's stream ends with the first read, which answers the end
// rather than success without bytes.
TEST(ZGUnZipStreamTest, AnEmptyBodyEndsAtTheFirstRead) {
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PeerResult peer = runPeer("compress", windowBits(mode), "");
        ASSERT_TRUE(peer.ok);
        ZRef<ZGUnZipStream> stream = streamOver(mode, peer.bytes);
        stream->reset(static_cast<int64_t>(peer.bytes.size()));
        char buffer[16];
        uint64_t n = 0;
        EXPECT_EQ(stream->read(buffer, sizeof buffer, n), ZResult(kZErrEOF));
        EXPECT_EQ(stream->waitForData(0.0), ZResult(kZOK));
    }
}

TEST(ZGUnZipStreamTest, DecodesWithoutALimitAndOnlyTheFirstGzipMember) {
    PeerResult first = runPeer("gzip", 0, mixedBytes(70000, 1));
    PeerResult second = runPeer("gzip", 0, "second member");
    ASSERT_TRUE(first.ok && second.ok);
    ZRef<ZGUnZipStream> stream = streamOver(2, first.bytes + second.bytes);
    Drained drained = drain(*stream, 3000);
    EXPECT_EQ(drained.final, ZResult(kZErrEOF));
    EXPECT_TRUE(drained.bytes == mixedBytes(70000, 1));
    // The end is final, also after reset.
    stream->reset(-1);
    uint64_t n = 0;
    char byte;
    EXPECT_EQ(stream->read(&byte, 1, n), ZResult(kZErrEOF));
}

// A body cut short, by its limit or by the end of the source, fails with
// kZErrFail after the bytes decoded from it, at once and every time after.
TEST(ZGUnZipStreamTest, ABodyCutShortFailsInsteadOfWaitingOrEnding) {
    const std::string input = mixedBytes(50000, 2);
    PeerResult peer = runPeer("compress", 31, input);
    ASSERT_TRUE(peer.ok);
    for (size_t cut : {size_t{0}, size_t{3}, size_t{12}, peer.bytes.size() / 2, peer.bytes.size() - 4,
                       peer.bytes.size() - 1}) {
        for (bool isLimited : {true, false}) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + (isLimited ? " by the limit" : " by the source"));
            // With a limit the source goes on with more (unrelated) bytes.
            std::string sourceBytes = peer.bytes.substr(0, cut) + (isLimited ? std::string(100, 'x') : "");
            ZRef<ZGUnZipStream> stream = streamOver(2, sourceBytes);
            stream->reset(isLimited ? static_cast<int64_t>(cut) : -1);
            Drained drained = drain(*stream, 1000);
            EXPECT_EQ(drained.final, ZResult(kZErrFail));
            EXPECT_TRUE(input.compare(0, drained.bytes.size(), drained.bytes) == 0);
            uint64_t n = 0;
            char byte;
            EXPECT_EQ(stream->read(&byte, 1, n), ZResult(kZErrFail));
            EXPECT_EQ(stream->waitForData(0.0), ZResult(kZOK));  // the failure is there to be read
        }
    }
}

TEST(ZGUnZipStreamTest, CorruptDataFailsForGood) {
    PeerResult peer = runPeer("compress", 15, mixedBytes(20000, 4));
    ASSERT_TRUE(peer.ok);
    std::string damaged = peer.bytes;
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0xFF;
    damaged[damaged.size() - 2] ^= 0xFF;  // the Adler-32 trailer in any case
    ZRef<ZGUnZipStream> stream = streamOver(1, damaged);
    Drained drained = drain(*stream, 1000);
    EXPECT_EQ(drained.final, ZResult(kZErrZlib));
    uint64_t n = 0;
    char byte;
    EXPECT_EQ(stream->read(&byte, 1, n), ZResult(kZErrZlib));
}

// A source with nothing yet: the read answers kZOK without bytes (not
// kZErrEmpty), and waitForData waits on the source.
TEST(ZGUnZipStreamTest, WaitsOnTheSourceWhenItHasNothingYet) {
    PeerResult peer = runPeer("compress", -15, "streamed text");
    ASSERT_TRUE(peer.ok);
    ZRef<ZPipeInputStream> pipe = ZPipeInputStream::create();
    ZRef<ZGUnZipStream> stream = ZGUnZipStream::initWithStream(0);
    EXPECT_TRUE(stream->setSource(pipe.get()).ok());
    char buffer[64];
    uint64_t n = 99;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, n), ZResult(kZOK));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(stream->waitForData(0.0), ZResult(kZErrEmpty));

    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe->push(peer.bytes.substr(0, 4));
    });
    EXPECT_EQ(stream->waitForData(10.0), ZResult(kZOK));
    feeder.join();
    pipe->push(peer.bytes.substr(4));
    uint64_t total = 0;
    ZResult r = kZOK;
    while (r.ok()) {
        r = stream->read(buffer + total, sizeof buffer - total, n);
        if (r.ok())
            total += n;
    }
    EXPECT_EQ(r, ZResult(kZErrEOF));
    EXPECT_EQ(std::string(buffer, total), "streamed text");
    EXPECT_EQ(stream->byteCount(), total);
}

// A source that answers success without bytes, and one that delivers a byte
// at a time: the read returns rather than spinning, and the body decodes.
TEST(ZGUnZipStreamTest, SlowSourcesNeitherSpinNorLoseBytes) {
    const std::string input = mixedBytes(20000, 6);
    PeerResult peer = runPeer("compress", 31, input);
    ASSERT_TRUE(peer.ok);
    ZRef<ZPipeInputStream> pipe = ZPipeInputStream::create();
    pipe->emptyReadIsSuccess = true;
    pipe->maxPerRead = 1;
    ZRef<ZGUnZipStream> stream = ZGUnZipStream::initWithStream(2);
    EXPECT_TRUE(stream->setSource(pipe.get()).ok());
    stream->reset(static_cast<int64_t>(peer.bytes.size()));
    char buffer[512];
    uint64_t n = 0;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, n), ZResult(kZOK));
    EXPECT_EQ(n, 0u);
    pipe->push(peer.bytes);
    pipe->end();
    std::string out;
    ZResult r = kZOK;
    while ((r = stream->read(buffer, sizeof buffer, n)).ok())
        out.append(buffer, n);
    EXPECT_EQ(r, ZResult(kZErrEOF));
    EXPECT_TRUE(out == input);
}

TEST(ZGUnZipStreamTest, ReadFullyAndReadToEndThroughTheBase) {
    const std::string input = mixedBytes(200000, 8);
    PeerResult peer = runPeer("gzip", 0, input);
    ASSERT_TRUE(peer.ok);
    ZRef<ZGUnZipStream> stream = streamOver(2, peer.bytes);
    ZRef<ZMutableData> all = stream->readToEnd();
    ASSERT_TRUE(all);
    EXPECT_TRUE(std::string(static_cast<const char*>(all->bytes()), all->length()) == input);

    // Cut short: readToEnd fails rather than answering a short document.
    ZRef<ZGUnZipStream> cut = streamOver(2, peer.bytes.substr(0, peer.bytes.size() - 8));
    EXPECT_FALSE(cut->readToEnd());
}

TEST(ZGUnZipStreamTest, WithoutASourceReadsFail) {
    ZRef<ZGUnZipStream> stream = ZGUnZipStream::initWithStream(1);
    char byte;
    uint64_t n = 0;
    EXPECT_EQ(stream->read(&byte, 1, n), ZResult(kZErrFail));
    EXPECT_EQ(stream->waitForData(0.0), ZResult(kZErrFail));
    EXPECT_FALSE(stream->socketInfo());
}

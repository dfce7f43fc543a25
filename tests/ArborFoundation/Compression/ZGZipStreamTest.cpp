#include "ArborFoundation/Compression/ZGZipStream.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Compression/ZGUnZipStream.h"
#include "ArborFoundation/Compression/ZZLibHelper.h"
#include "ArborFoundation/Compression/ZZLibPeer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "Support/ZTestOutputStream.h"

using namespace ZZLibTest;

namespace {

// A stream in the mode writing to a new sink.
ZRef<ZGZipStream> streamInto(int32_t mode, ZRef<ZTestOutputStream>& sink) {
    sink = ZTestOutputStream::create();
    ZRef<ZGZipStream> stream = ZGZipStream::initWithMode(mode);
    EXPECT_TRUE(stream->setOutputStream(sink.get()).ok());
    return stream;
}

// Writes the bytes in pieces of the given size.
ZResult writeInPieces(ZGZipStream& stream, const std::string& bytes, size_t pieceSize) {
    for (size_t at = 0; at < bytes.size(); at += pieceSize) {
        ZResult r = stream.write(bytes.data() + at, std::min(pieceSize, bytes.size() - at));
        if (r.failed())
            return r;
    }
    return kZOK;
}

}  // namespace

TEST(ZGZipStreamTest, ConformsToItsNameAndTheOutputStreamAnswersOnly) {
    ZRef<ZGZipStream> stream = ZGZipStream::initWithMode(2);
    ASSERT_TRUE(stream);
    EXPECT_STREQ(stream->className(), "ZGZipStream");
    EXPECT_EQ(ZConformsTo<ZGZipStream>(stream), stream.get());
    EXPECT_NE(stream->conformsTo(ZOutputStream::kClassName), nullptr);
    EXPECT_NE(stream->conformsTo(ZStream::kClassName), nullptr);
    EXPECT_NE(stream->conformsTo(MCancellable::kClassName), nullptr);
    EXPECT_EQ(stream->conformsTo(MOutputStreamFlush::kClassName), nullptr);
}

// What we write in each framing, inflated by Python (zlib, and the gzip
// module for gzip), whatever the sizes of the writes.
TEST(ZGZipStreamTest, PeerInflatesWhatWeWrite) {
    const std::string input = mixedBytes(250000, 11);
    for (int32_t mode : {0, 1, 2}) {
        for (size_t pieceSize : {size_t{1000}, size_t{65536 * 3}}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", writes of " + std::to_string(pieceSize));
            ZRef<ZTestOutputStream> sink;
            ZRef<ZGZipStream> stream = streamInto(mode, sink);
            ASSERT_EQ(writeInPieces(*stream, input, pieceSize), ZResult(kZOK));
            ASSERT_EQ(stream->flush(), ZResult(kZOK));
            for (uint64_t size : sink->writeSizes())
                EXPECT_LE(size, 128u);
            PeerResult peer = runPeer("decompress", windowBits(mode), sink->text());
            ASSERT_TRUE(peer.ok);
            EXPECT_TRUE(peer.bytes == input);
            if (mode == 2) {
                PeerResult gunzip = runPeer("gunzip", 0, sink->text());
                ASSERT_TRUE(gunzip.ok);
                EXPECT_TRUE(gunzip.bytes == input);
            }
            EXPECT_EQ(stream->byteCount(), input.size());
        }
    }
}

// "abc" in gzip framing: one valid member; a second flush writes nothing; a
// write after the finish fails with kZErrZlib.
TEST(ZGZipStreamTest, FirstFlushFinishesTheStream) {
    ZRef<ZTestOutputStream> sink;
    ZRef<ZGZipStream> stream = streamInto(2, sink);
    ASSERT_EQ(stream->write("abc", 3), ZResult(kZOK));
    ASSERT_EQ(stream->flush(), ZResult(kZOK));
    const std::string member = sink->text();
    PeerResult peer = runPeer("gunzip", 0, member);
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.bytes, "abc");
    EXPECT_EQ(stream->flush(), ZResult(kZOK));
    EXPECT_EQ(sink->text(), member);
    EXPECT_EQ(stream->write("d", 1), ZResult(kZErrZlib));
    EXPECT_EQ(sink->text(), member);
}

TEST(ZGZipStreamTest, FlushWithoutWritesGivesAnEmptyMember) {
    ZRef<ZTestOutputStream> sink;
    ZRef<ZGZipStream> stream = streamInto(2, sink);
    ASSERT_EQ(stream->flush(), ZResult(kZOK));
    PeerResult peer = runPeer("gunzip", 0, sink->text());
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.bytes, "");
}

// With sync flush, every flush makes all that was written so far readable,
// and the stream goes on taking writes.
TEST(ZGZipStreamTest, SyncFlushKeepsTheStreamOpen) {
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ZRef<ZTestOutputStream> sink;
        ZRef<ZGZipStream> stream = streamInto(mode, sink);
        EXPECT_TRUE(stream->setSyncFlush(true).ok());
        EXPECT_TRUE(stream->setCompressionLevel(1).ok());
        std::string written;
        for (int round = 0; round < 3; ++round) {
            const std::string piece = mixedBytes(3000 + 20000 * round, 20 + round);
            ASSERT_EQ(stream->write(piece.data(), piece.size()), ZResult(kZOK));
            written += piece;
            ASSERT_EQ(stream->flush(), ZResult(kZOK));
            PeerResult peer = runPeer("prefix", windowBits(mode), sink->text());
            ASSERT_TRUE(peer.ok);
            EXPECT_TRUE(peer.bytes == written);
            // A sync flush ends on the empty stored block's marker.
            EXPECT_EQ(sink->text().substr(sink->text().size() - 4), std::string("\0\0\xff\xff", 4));
        }
        // A second flush in a row adds nothing.
        const size_t before = sink->text().size();
        EXPECT_EQ(stream->flush(), ZResult(kZOK));
        EXPECT_EQ(sink->text().size(), before);
    }
}

TEST(ZGZipStreamTest, RefusedWritesAndDestinationFailures) {
    ZRef<ZTestOutputStream> sink;
    ZRef<ZGZipStream> stream = streamInto(1, sink);
    EXPECT_EQ(stream->write("", 0), ZResult(kZErrFail));
    EXPECT_TRUE(sink->text().empty());

    ZRef<ZGZipStream> unattached = ZGZipStream::initWithMode(1);
    EXPECT_EQ(unattached->write("abc", 3), ZResult(kZErrNotReady));
    EXPECT_EQ(unattached->flush(), ZResult(kZErrNotReady));

    // A level zlib refuses.
    ZRef<ZGZipStream> badLevel = streamInto(1, sink);
    EXPECT_TRUE(badLevel->setCompressionLevel(42).ok());
    EXPECT_EQ(badLevel->write("abc", 3), ZResult(kZErrZlib));
    EXPECT_EQ(badLevel->flush(), ZResult(kZErrZlib));

    // The destination's failure comes back unchanged.
    ZRef<ZGZipStream> failing = streamInto(1, sink);
    sink->failAfter(1, ZResult(kZErrResetByPeer));
    const std::string input = mixedBytes(100000, 12);
    EXPECT_EQ(writeInPieces(*failing, input, input.size()), ZResult(kZErrResetByPeer));
}

// Our compressor into our decompressor, through a level-0 stream as well.
TEST(ZGZipStreamTest, RoundTripsThroughTheDecompressingStream) {
    const std::string input = mixedBytes(120000, 13);
    for (int32_t mode : {0, 1, 2}) {
        for (int32_t level : {0, 6, 9}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", level " + std::to_string(level));
            ZRef<ZTestOutputStream> sink;
            ZRef<ZGZipStream> stream = streamInto(mode, sink);
            EXPECT_TRUE(stream->setCompressionLevel(level).ok());
            ASSERT_EQ(writeInPieces(*stream, input, 7000), ZResult(kZOK));
            ASSERT_EQ(stream->flush(), ZResult(kZOK));
            const std::string compressed = sink->text();
            ZRef<ZGUnZipStream> reader = ZGUnZipStream::initWithStream(mode);
            ZRef<ZDataInputStream> source =
                ZDataInputStream::streamWithData(ZData::dataWithBytes(compressed.data(), compressed.size()).get());
            EXPECT_TRUE(reader->setSource(source.get()).ok());
            ZRef<ZMutableData> out = reader->readToEnd();
            ASSERT_TRUE(out);
            EXPECT_TRUE(std::string(static_cast<const char*>(out->bytes()), out->length()) == input);
        }
    }
}

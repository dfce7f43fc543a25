#include "ArborFoundation/Crypto/ZCryptOutputStream.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Crypto/ZCryptStreamPeer.h"
#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZRandom.h"

namespace {

const ZBytes kKey = ZFromHex("000102030405060708090a0b0c0d0e0f");

bool failingSource(void*, uint32_t) { return false; }

struct Writer {
    ZRef<ZRecordingOutputStream> sink;
    ZRef<ZCryptOutputStream> stream;
};

Writer makeWriter(bool hasAsyncWriter = false, const ZBytes& key = kKey) {
    Writer w;
    w.sink = ZRecordingOutputStream::make(hasAsyncWriter);
    w.stream = ZCryptOutputStream::streamWithStream(w.sink.get());
    EXPECT_TRUE(w.stream);
    if (w.stream) {
        EXPECT_TRUE(w.stream->setKey(ZDataOf(key).get()).ok());
    }
    return w;
}

std::vector<size_t> writeSizes(const ZRecordingOutputStream& sink, size_t from) {
    std::vector<size_t> sizes;
    for (size_t i = from; i < sink.writes().size(); ++i)
        sizes.push_back(sink.writes()[i].size());
    return sizes;
}

// Each frame goes out in one write of (n + 2) rounded up to 16 bytes; the
// first write carries the random block too.
TEST(ZCryptOutputStreamTest, FramesHaveTheirWireSizes) {
    Writer w = makeWriter();
    ASSERT_EQ(w.stream->write("abc", 3), kZOK);
    EXPECT_EQ(writeSizes(*w.sink, 0), std::vector<size_t>({32}));
    struct Case {
        size_t length;
        std::vector<size_t> writes;
    } cases[] = {
        {3, {16}}, {14, {16}}, {15, {32}}, {16, {32}}, {30, {32}}, {31, {48}},
        {32766, {32768}}, {32767, {32768, 16}}, {65533, {32768, 32768, 16}}, {0, {}},
    };
    for (const Case& c : cases) {
        const size_t before = w.sink->writes().size();
        const ZBytes payload = ZPatternBytes(c.length, static_cast<uint32_t>(c.length));
        ASSERT_EQ(w.stream->write(payload.data(), payload.size()), kZOK);
        EXPECT_EQ(writeSizes(*w.sink, before), c.writes) << c.length;
    }
    EXPECT_EQ(w.stream->byteCount(), 3u + 3 + 14 + 15 + 16 + 30 + 31 + 32766 + 32767 + 65533);
}

// Everything written comes back from an independent reader, in frames of at
// most 32766 bytes, one or more per write, in order.
TEST(ZCryptOutputStreamTest, IndependentReaderDecodesTheStream) {
    Writer w = makeWriter();
    ZBytes plain;
    const size_t sizes[] = {3, 0, 1, 14, 15, 16, 17, 100, 32766, 32767, 70000, 5};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const ZBytes payload = ZPatternBytes(sizes[i], static_cast<uint32_t>(i));
        plain.insert(plain.end(), payload.begin(), payload.end());
        ASSERT_EQ(w.stream->write(payload.data(), payload.size()), kZOK);
    }
    ZPeerDecoded decoded = ZPeerReadStream(kKey, w.sink->wire());
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.plainHex, ZHex(plain));
    EXPECT_EQ(decoded.frameLengths, "3 1 14 15 16 17 100 32766 32766 1 32766 32766 4468 5");
}

// The example of the format: "abc" as the first write is E(R), then
// E(P1 XOR E(R)) with P1 = 00 03 'a' 'b' 'c' and 11 filler bytes. Checked
// with single-block AES, so the chaining is checked too.
TEST(ZCryptOutputStreamTest, FirstWriteMatchesTheFormatExample) {
    Writer w = makeWriter();
    ASSERT_EQ(w.stream->write("abc", 3), kZOK);
    const ZBytes wire = w.sink->wire();
    ASSERT_EQ(wire.size(), 32u);
    ZPeerOutput peer = ZRunPython(
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "key, wire = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])\n"
        "d = Cipher(algorithms.AES(key), modes.ECB()).decryptor()\n"
        "x = d.update(wire[16:32])\n"
        "print(bytes(a ^ b for a, b in zip(x, wire[:16]))[:5].hex())\n",
        ZHex(kKey) + " " + ZHex(wire));
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.text, "0003616263\n");
}

TEST(ZCryptOutputStreamTest, SameKeyAndTextGiveDifferentWires) {
    Writer a = makeWriter();
    Writer b = makeWriter();
    const ZBytes text = ZPatternBytes(40, 1);
    ASSERT_EQ(a.stream->write(text.data(), text.size()), kZOK);
    ASSERT_EQ(b.stream->write(text.data(), text.size()), kZOK);
    const ZBytes wireA = a.sink->wire(), wireB = b.sink->wire();
    ASSERT_EQ(wireA.size(), wireB.size());
    // The random first block changes every block after it.
    for (size_t at = 0; at < wireA.size(); at += 16)
        EXPECT_NE(ZHex(wireA.data() + at, 16), ZHex(wireB.data() + at, 16)) << at;
    for (const ZBytes& wire : {wireA, wireB}) {
        ZPeerDecoded decoded = ZPeerReadStream(kKey, wire);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.plainHex, ZHex(text));
    }
}

TEST(ZCryptOutputStreamTest, KeyIsRequiredAndChecked) {
    ZRef<ZRecordingOutputStream> sink = ZRecordingOutputStream::make(false);
    ZRef<ZCryptOutputStream> stream = ZCryptOutputStream::streamWithStream(sink.get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->write("abc", 3), kZErrNotReady);
    EXPECT_EQ(stream->setKey(ZDataOf(ZBytes(15, 1)).get()), kZErrInvalidArguments);
    EXPECT_EQ(stream->setKey(nullptr), kZErrInvalidArguments);
    EXPECT_EQ(stream->write("abc", 3), kZErrNotReady);
    EXPECT_TRUE(sink->writes().empty());
    EXPECT_FALSE(ZCryptOutputStream::streamWithStream(nullptr));
    // Bytes past the sixteenth are not part of the key.
    ZBytes longKey = kKey;
    longKey.resize(32, 0xEE);
    ASSERT_TRUE(stream->setKey(ZDataOf(longKey).get()).ok());
    ASSERT_EQ(stream->write("abc", 3), kZOK);
    ZPeerDecoded decoded = ZPeerReadStream(kKey, sink->wire());
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.plainHex, "616263");
}

// Without unpredictable bytes nothing is sent; the stream carries on from
// the same place once the generator works again.
TEST(ZCryptOutputStreamTest, RandomFailureFailsTheWrite) {
    Writer w = makeWriter();
    ZSetSecureRandomSourceForTesting(&failingSource);
    EXPECT_EQ(w.stream->write("abc", 3), kZErrFail);
    ZSetSecureRandomSourceForTesting(nullptr);
    EXPECT_TRUE(w.sink->writes().empty());
    ASSERT_EQ(w.stream->write("abc", 3), kZOK);
    ZSetSecureRandomSourceForTesting(&failingSource);
    EXPECT_EQ(w.stream->write("def", 3), kZErrFail);
    ZSetSecureRandomSourceForTesting(nullptr);
    ASSERT_EQ(w.stream->write("ghi", 3), kZOK);
    ZPeerDecoded decoded = ZPeerReadStream(kKey, w.sink->wire());
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.plainHex, ZHex(ZBytes{'a', 'b', 'c', 'g', 'h', 'i'}));
}

TEST(ZCryptOutputStreamTest, UnderlyingFailureIsReturnedUnchanged) {
    Writer w = makeWriter();
    w.sink->failFromWrite(1, kZErrResetByPeer);
    const ZBytes payload = ZPatternBytes(40000, 3);
    EXPECT_EQ(w.stream->write(payload.data(), payload.size()), kZErrResetByPeer);
    // The first frame went out and stays counted.
    EXPECT_EQ(writeSizes(*w.sink, 0), std::vector<size_t>({32784}));
    EXPECT_EQ(w.stream->byteCount(), 32766u);
}

TEST(ZCryptOutputStreamTest, NamesCancelAndSubstream) {
    Writer w = makeWriter();
    for (ZClassName name :
         {ZCryptOutputStream::kClassName, ZOutputStream::kClassName, ZStream::kClassName, ZObject::kClassName,
          MCancellable::kClassName, MOutputStreamAsyncWrite::kClassName, MSubstreamInfo::kClassName})
        EXPECT_TRUE(w.stream->conformsTo(name)) << name;
    EXPECT_STREQ(w.stream->className(), "ZCryptOutputStream");
    ZRef<ZStream> substream = ZConformsTo<MSubstreamInfo>(w.stream.get())->substream();
    EXPECT_EQ(substream.get(), static_cast<ZStream*>(w.sink.get()));
    w.stream->cancel();
    EXPECT_TRUE(w.stream->isCancelled());
    EXPECT_TRUE(w.sink->isCancelled());
}

// Each frame goes to the underlying asynchronous writer with the caller's
// completion; the frame buffer is reused, which the copying writer allows.
TEST(ZCryptOutputStreamTest, AsyncWritePassesEachFrameOn) {
    Writer w = makeWriter(/*hasAsyncWriter=*/true);
    ZRef<ZSelector> completion = ZSelector::create(static_cast<ZObject*>(nullptr), +[](ZObject*) {});
    const ZBytes payload = ZPatternBytes(40000, 4);
    ASSERT_EQ(w.stream->writeAsync(nullptr, payload.data(), payload.size(), completion), kZOK);
    EXPECT_EQ(writeSizes(*w.sink, 0), std::vector<size_t>({32784, 7248}));
    ASSERT_EQ(w.sink->completions().size(), 2u);
    EXPECT_EQ(w.sink->completions()[0], completion.get());
    EXPECT_EQ(w.sink->completions()[1], completion.get());
    // Nothing to send still reaches the writer, so the completion comes.
    ASSERT_EQ(w.stream->writeAsync(nullptr, nullptr, 0, completion), kZOK);
    EXPECT_EQ(writeSizes(*w.sink, 2), std::vector<size_t>({0}));
    w.stream->cancelAsyncWrite();
    EXPECT_EQ(w.sink->asyncCancels(), 1);
    ZPeerDecoded decoded = ZPeerReadStream(kKey, w.sink->wire());
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.plainHex, ZHex(payload));

    Writer plain = makeWriter(/*hasAsyncWriter=*/false);
    EXPECT_EQ(plain.stream->writeAsync(nullptr, "abc", 3, completion), kZErrNotImplemented);
    EXPECT_TRUE(plain.sink->writes().empty());
}

}  // namespace

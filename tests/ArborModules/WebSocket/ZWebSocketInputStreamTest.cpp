#include "ArborModules/WebSocket/ZWebSocketInputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborModules/WebSocket/ZWebSocketTestSupport.h"

namespace {

// The payload of a frame of n bytes in these tests.
std::string payloadOf(size_t n, int seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return bytes;
}

// Frames made by Python's websockets: binary frames of the sizes that pick
// each length form, masked and unmasked, with a text frame, a ping, a
// continuation and a close between them. Printed as one hex line.
constexpr char kFramesPython[] = R"PY(
from websockets.frames import Frame, Opcode
def payload(n, seed): return bytes((i * 7 + seed) % 251 for i in range(n))
out = b''
sizes = [0, 3, 125, 126, 65535, 65536]
for k, n in enumerate(sizes):
    out += Frame(Opcode.BINARY, payload(n, k)).serialize(mask=(k % 2 == 0))
    if k == 1: out += Frame(Opcode.TEXT, 'h\u00e9llo'.encode()).serialize(mask=True)
    if k == 2: out += Frame(Opcode.PING, b'pp').serialize(mask=False)
    if k == 3: out += Frame(Opcode.CONT, b'', fin=False).serialize(mask=True)
out += Frame(Opcode.CLOSE, b'\x03\xe8').serialize(mask=True)
print(out.hex())
)PY";

}  // namespace

// Python's frames, read whole and in 7-byte and 1-byte pieces: the binary
// payloads come out as one unmasked stream, and every other frame ends a
// read with kZWebSocketFrameReady, in order, unanswered.
TEST(ZWebSocketInputStreamTest, ReadsPythonFramesInAnyPieces) {
    ZPeerOutput python = ZRunWebSocketsPython(kFramesPython);
    ASSERT_TRUE(python.ok);
    const std::string frames = ZBytesOfHex(python.lines().at(0));
    std::string expectedBinary;
    const size_t sizes[] = {0, 3, 125, 126, 65535, 65536};
    for (int k = 0; k < 6; ++k)
        expectedBinary += payloadOf(sizes[k], k);
    const std::vector<std::pair<int, std::string>> expectedFrames = {
        {ZWebSocketInputStream::kOpcodeText, "h\xc3\xa9llo"},
        {ZWebSocketInputStream::kOpcodePing, "pp"},
        {ZWebSocketInputStream::kOpcodeContinuation, ""},
        {ZWebSocketInputStream::kOpcodeClose, "\x03\xe8"},
    };
    for (size_t piece : {frames.size(), size_t{7}, size_t{1}}) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        ZRef<ZWebSocketInputStream> stream = ZWebSocketInputStream::streamWithStream(ZPiecewiseSource::create(frames, piece).get());
        std::string binary;
        std::vector<std::pair<int, std::string>> others;
        char buffer[4096];
        for (;;) {
            uint64_t n = 0;
            const ZResult r = stream->read(buffer, sizeof buffer, n);
            if (r == ZResult(kZErrEOF))
                break;
            if (r == ZResult(kZWebSocketFrameReady)) {
                uint8_t opcode = 0;
                std::vector<uint8_t> payload;
                ASSERT_EQ(stream->takeFrame(opcode, payload), kZOK);
                others.emplace_back(opcode, std::string(payload.begin(), payload.end()));
                continue;
            }
            if (r == ZResult(kZErrEmpty))
                continue;
            ASSERT_EQ(r, kZOK);
            ASSERT_GT(n, 0u);
            binary.append(buffer, n);
        }
        EXPECT_TRUE(binary == expectedBinary) << "binary bytes differ; got " << binary.size();
        EXPECT_EQ(others, expectedFrames);
        uint8_t opcode = 0;
        std::vector<uint8_t> payload;
        EXPECT_EQ(stream->takeFrame(opcode, payload), kZErrNotFound);
    }
}

// A read stops at the end of a frame: frames of 3 and 4 bytes read with one
// 7-byte buffer give 3, then 4.
TEST(ZWebSocketInputStreamTest, AReadNeverCrossesAFrameBoundary) {
    const std::string frames = std::string("\x82\x03" "abc", 5) + std::string("\x82\x04" "defg", 6);
    ZRef<ZWebSocketInputStream> stream = ZWebSocketInputStream::streamWithStream(ZPiecewiseSource::create(frames, 64).get());
    char buffer[7];
    uint64_t n = 0;
    ASSERT_EQ(stream->read(buffer, sizeof buffer, n), kZOK);
    EXPECT_EQ(std::string(buffer, n), "abc");
    ASSERT_EQ(stream->read(buffer, sizeof buffer, n), kZOK);
    EXPECT_EQ(std::string(buffer, n), "defg");
    EXPECT_EQ(stream->read(buffer, sizeof buffer, n), kZErrEOF);
}

// Non-binary frames are kept up to kMaximumSetAsideBytes in all; one byte
// more fails the stream instead of growing without bound. A frame claiming
// 2^63 bytes fails at once.
TEST(ZWebSocketInputStreamTest, SetAsideFramesAreBounded) {
    struct Case {
        uint64_t length;
        ZResult expected;
    };
    const uint64_t limit = ZWebSocketInputStream::kMaximumSetAsideBytes;
    for (const Case& c : {Case{limit, kZWebSocketFrameReady}, Case{limit + 1, kZErrFail},
                          Case{uint64_t{1} << 63, kZErrFail}}) {
        std::string frame = "\x81\x7f";
        for (int k = 7; k >= 0; --k)
            frame += static_cast<char>(c.length >> (8 * k));
        frame += std::string(static_cast<size_t>(std::min<uint64_t>(c.length, limit + 1)), 'x');
        ZRef<ZWebSocketInputStream> stream = ZWebSocketInputStream::streamWithStream(ZPiecewiseSource::create(frame, frame.size()).get());
        char buffer[16];
        uint64_t n = 0;
        ZResult r = stream->read(buffer, sizeof buffer, n);
        EXPECT_EQ(r, c.expected) << "length " << c.length;
    }
}

// The source's end passes through unchanged, in a header or in a payload.
TEST(ZWebSocketInputStreamTest, TheSourcesEndPassesThrough) {
    for (const std::string& cut : {std::string("\x82"), std::string("\x82\x7e\x01"), std::string("\x82\x05" "ab", 4)}) {
        ZRef<ZWebSocketInputStream> stream = ZWebSocketInputStream::streamWithStream(ZPiecewiseSource::create(cut, 64).get());
        char buffer[16];
        uint64_t n = 0;
        ZResult r = stream->read(buffer, sizeof buffer, n);
        if (r == ZResult(kZOK))
            r = stream->read(buffer, sizeof buffer, n);
        EXPECT_EQ(r, kZErrEOF) << ZHexOf(cut);
    }
}

// Malformed frames fail the stream for good: a control frame over 125 bytes
// (in either extended length form) and a 64-bit length with its top bit set,
// whatever the opcode. The boundary cases next to them are read.
TEST(ZWebSocketInputStreamTest, MalformedFramesFailTheStreamForGood) {
    auto frameOf = [](uint8_t opcode, uint64_t length, size_t payloadBytes) {
        std::string frame(1, static_cast<char>(0x80 | opcode));
        if (length <= 125) {
            frame += static_cast<char>(length);
        } else if (length <= 0xFFFF) {
            frame += '\x7e';
            frame += static_cast<char>(length >> 8);
            frame += static_cast<char>(length);
        } else {
            frame += '\x7f';
            for (int k = 7; k >= 0; --k)
                frame += static_cast<char>(length >> (8 * k));
        }
        return frame + std::string(payloadBytes, 'p');
    };
    struct Case {
        const char* name;
        std::string frame;
        ZResult expected;
    };
    const Case cases[] = {
        {"ping of 125", frameOf(ZWebSocketInputStream::kOpcodePing, 125, 125), kZWebSocketFrameReady},
        {"ping of 126", frameOf(ZWebSocketInputStream::kOpcodePing, 126, 126), kZErrFail},
        {"close of 126", frameOf(ZWebSocketInputStream::kOpcodeClose, 126, 126), kZErrFail},
        {"pong of 65536", frameOf(ZWebSocketInputStream::kOpcodePong, 65536, 8), kZErrFail},
        {"text of 126", frameOf(ZWebSocketInputStream::kOpcodeText, 126, 126), kZWebSocketFrameReady},
        {"binary, 2^62 bytes", frameOf(ZWebSocketInputStream::kOpcodeBinary, uint64_t{1} << 62, 8), kZOK},
        {"binary, top bit set", frameOf(ZWebSocketInputStream::kOpcodeBinary, (uint64_t{1} << 63) | 8, 8), kZErrFail},
        {"continuation, top bit set", frameOf(ZWebSocketInputStream::kOpcodeContinuation, ~uint64_t{0}, 8), kZErrFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid binary frame follows: a failed stream must not resume there.
        const std::string bytes = c.frame + std::string("\x82\x02" "ok", 4);
        ZRef<ZWebSocketInputStream> stream = ZWebSocketInputStream::streamWithStream(ZPiecewiseSource::create(bytes, 3).get());
        char buffer[256];
        uint64_t n = 0;
        ZResult r = kZErrEmpty;
        while (r == ZResult(kZErrEmpty))
            r = stream->read(buffer, sizeof buffer, n);
        EXPECT_EQ(r, c.expected);
        if (c.expected == ZResult(kZErrFail)) {
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(stream->read(buffer, sizeof buffer, n), kZErrFail);
        }
    }
}

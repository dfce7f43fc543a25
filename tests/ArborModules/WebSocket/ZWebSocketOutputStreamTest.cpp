#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborModules/WebSocket/ZWebSocketTestSupport.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZTestOutputStream.h"

namespace {

// Parses the frames in the file named by the first argument with Python's websockets (as a
// server reads client frames, or a client server frames) and prints one line
// per frame: opcode, fin, length, and the payload's hex for short ones.
constexpr char kParsePython[] = R"PY(
import sys
from websockets.frames import Frame
from websockets.streams import StreamReader
masked = sys.argv[2] == 'masked'
wire = open(sys.argv[1], 'rb').read()
reader = StreamReader()
reader.feed_data(wire)
reader.feed_eof()
while len(reader.buffer) > 0:
    try:
        next(Frame.parse(reader.read_exact, mask=masked))
        sys.exit('a frame is cut short')
    except StopIteration as done:
        f = done.value
        data = f.data.hex() if len(f.data) <= 8 else str(sum(f.data) % 65521)
        print(int(f.opcode), int(f.fin), len(f.data), data)
)PY";

std::string pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i % 253);
    return bytes;
}

std::string checksum(const std::string& bytes) {
    unsigned long sum = 0;
    for (unsigned char c : bytes)
        sum += c;
    return std::to_string(sum % 65521);
}

}  // namespace

// Each length picks its form at the boundary (125 / 126, 65535 / 65536), and
// Python reads back every frame: masked ones as a server does, unmasked ones
// as a client does.
TEST(ZWebSocketOutputStreamTest, FramesEveryLengthFormForPython) {
    struct Case {
        size_t length;
        uint8_t lengthCode;
        size_t headerLength;  // without the mask key
    };
    const Case cases[] = {{0, 0, 2}, {125, 125, 2}, {126, 126, 4}, {65535, 126, 4}, {65536, 127, 10}};
    for (bool isMasking : {false, true}) {
        ZRef<ZTestOutputStream> target = ZTestOutputStream::create();
        ZRef<ZWebSocketOutputStream> stream = ZWebSocketOutputStream::streamWithStream(target.get(), isMasking);
        ASSERT_TRUE(stream);
        std::string expectedLines;
        size_t offset = 0;
        for (const Case& c : cases) {
            const std::string payload = pattern(c.length);
            ASSERT_EQ(stream->write(payload.data(), payload.size()), kZOK);
            const std::string all = target->text();
            ASSERT_EQ(all.size(), offset + c.headerLength + (isMasking ? 4 : 0) + c.length) << c.length;
            EXPECT_EQ(static_cast<uint8_t>(all[offset]), 0x82);
            EXPECT_EQ(static_cast<uint8_t>(all[offset + 1]), (isMasking ? 0x80 : 0) | c.lengthCode) << c.length;
            offset = all.size();
            expectedLines += "2 1 " + std::to_string(c.length) + " " +
                             (c.length <= 8 ? ZHexOf(payload) : checksum(payload)) + "\n";
        }
        const std::string wire = ZWriteTemporaryFile(target->text());
        ZPeerOutput python = ZRunWebSocketsPython(kParsePython, wire + (isMasking ? " masked" : " plain"));
        remove(wire.c_str());
        ASSERT_TRUE(python.ok);
        EXPECT_EQ(python.text, expectedLines);
    }
}

// A client's frames carry a fresh key each: the same payload twice is
// masked differently (a fixed key would let a peer predict the wire bytes).
TEST(ZWebSocketOutputStreamTest, EachMaskedFrameHasItsOwnKey) {
    ZRef<ZTestOutputStream> target = ZTestOutputStream::create();
    ZRef<ZWebSocketOutputStream> stream = ZWebSocketOutputStream::streamWithStream(target.get(), /*isMasking=*/true);
    const std::string payload(16, 'a');
    ASSERT_EQ(stream->write(payload.data(), payload.size()), kZOK);
    ASSERT_EQ(stream->write(payload.data(), payload.size()), kZOK);
    const std::string all = target->text();
    ASSERT_EQ(all.size(), 2u * (2 + 4 + 16));
    EXPECT_NE(all.substr(2, 20), all.substr(24, 20));
}

// The target's failure is the write's result; no asynchronous write without
// a target that has one.
TEST(ZWebSocketOutputStreamTest, PassesTheTargetsAnswerOn) {
    ZRef<ZTestOutputStream> target = ZTestOutputStream::create();
    target->failAfter(0, kZErrEOF);
    ZRef<ZWebSocketOutputStream> stream = ZWebSocketOutputStream::streamWithStream(target.get(), /*isMasking=*/false);
    EXPECT_EQ(stream->write("x", 1), kZErrEOF);
    EXPECT_EQ(stream->sendPing(nullptr, nullptr), kZErrNotImplemented);
}

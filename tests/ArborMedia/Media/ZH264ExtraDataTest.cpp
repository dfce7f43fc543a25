#include "ArborMedia/Media/ZH264ExtraData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const ZData* data) {
    if (!data)
        return {};
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

TEST(ZH264ExtraDataTest, FindStartCode) {
    struct Case {
        Bytes input;
        int64_t position;
    };
    const Case cases[] = {
        {{0, 0, 0, 1}, kZH264NotFound},          // nothing after it
        {{0, 0, 0, 1, 0x67}, 0},
        {{9, 0, 0, 0, 1}, kZH264NotFound},       // ends at the last byte
        {{9, 0, 0, 0, 1, 5}, 1},
        {{0, 0, 1, 0x67, 0, 0}, kZH264NotFound}, // three-byte codes do not count
        {{}, kZH264NotFound},
        {{0, 0, 0, 0, 1, 7}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZH264FindStartCode(c.input.data(), c.input.size()), c.position);
}

TEST(ZH264ExtraDataTest, AVCCFromAnnexB) {
    struct Case {
        Bytes annexB;
        int32_t nalLengthSize;
        Bytes record;  // empty: null
    };
    const Bytes sps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
    const Case cases[] = {
        // SPS and two PPS.
        {{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x68, 0x01},
         4,
         {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC, 2, 0, 2, 0x68, 0xEE, 0, 2, 0x68, 0x01}},
        // No start code after the SPS: all of it is the SPS, no PPS.
        {{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC}, 2, {1, 0x64, 0x00, 0x1F, 0xFD, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0}},
        {{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F}, 4, {}},        // 8 bytes
        {{0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0}, 4, {}},  // no leading start code
        {{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC}, 0, {}},  // bad NAL length size
        {{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC}, 5, {}},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableData> record = ZH264AVCCFromAnnexB(c.annexB.data(), c.annexB.size(), c.nalLengthSize);
        EXPECT_EQ(bytesOf(record.get()), c.record);
        EXPECT_EQ(record.isNull(), c.record.empty());
    }
}

TEST(ZH264ExtraDataTest, UnitsTooLongForTheRecordAreRefused) {
    // An SPS of 65536 bytes, then of 65535 bytes.
    for (size_t spsLength : {size_t{65536}, size_t{65535}}) {
        Bytes annexB = {0, 0, 0, 1};
        annexB.resize(4 + spsLength, 0x55);
        annexB[4] = 0x67;
        ZRef<ZMutableData> record = ZH264AVCCFromAnnexB(annexB.data(), annexB.size(), 4);
        EXPECT_EQ(record.isNull(), spsLength > 65535) << spsLength;
    }
    // A PPS of 65536 bytes.
    Bytes annexB = {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1};
    annexB.resize(annexB.size() + 65536, 0x44);
    EXPECT_FALSE(ZH264AVCCFromAnnexB(annexB.data(), annexB.size(), 4));
    // 256 PPS cannot be counted in one byte; 255 can.
    for (int count : {256, 255}) {
        Bytes many = {0, 0, 0, 1, 0x67, 1, 2, 3};
        for (int i = 0; i < count; ++i)
            many.insert(many.end(), {0, 0, 0, 1, 0x68, static_cast<uint8_t>(i)});
        ZRef<ZMutableData> record = ZH264AVCCFromAnnexB(many.data(), many.size(), 4);
        EXPECT_EQ(record.isNull(), count > 255) << count;
    }
}

TEST(ZH264ExtraDataTest, AnnexBFromAVCC) {
    struct Case {
        Bytes record;
        Bytes annexB;  // empty: null
        int32_t nalLengthSize;
    };
    const Case cases[] = {
        {{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 2, 0x67, 0x64, 2, 0, 1, 0x68, 0, 2, 0x68, 0x01},
         {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x68, 0x01},
         4},
        // Length size 2; no PPS count byte: only the SPS.
        {{1, 0x64, 0, 0x1F, 0xFD, 0xE1, 0, 1, 0x67}, {0, 0, 0, 1, 0x67}, 2},
        // The second PPS runs past the end: what was written stays.
        {{1, 0x64, 0, 0x1F, 0xFC, 0xE1, 0, 1, 0x67, 2, 0, 1, 0x68, 0, 9, 0x68}, {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}, 1},
        {{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 9, 0x67}, {}, 0},         // SPS past the end
        {{2, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 1, 0x67}, {}, 0},         // version 2
        {{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0}, {}, 0},                  // 7 bytes
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        int32_t nalLengthSize = 0;
        ZRef<ZMutableData> annexB = ZH264AnnexBFromAVCC(c.record.data(), c.record.size(), &nalLengthSize);
        EXPECT_EQ(bytesOf(annexB.get()), c.annexB);
        EXPECT_EQ(nalLengthSize, c.nalLengthSize);
    }
}

TEST(ZH264ExtraDataTest, LevelTables) {
    struct Case {
        int32_t level;
        int32_t macroblocks;
        ZH264Resolution resolution;
    };
    const Case cases[] = {
        {13, 396, {352, 288}},    {30, 1620, {720, 576}},    {31, 3600, {1280, 720}},
        {32, 5120, {1280, 1024}}, {40, 8192, {1920, 1080}},  {41, 8192, {1920, 1080}},
        {42, 8704, {1920, 1080}}, {50, 22080, {3680, 1536}}, {51, 36864, {4096, 2160}},
        {52, 36864, {4096, 2160}}, {20, 0, {0, 0}},          {0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZH264MaxFrameMacroblocks(c.level), c.macroblocks) << c.level;
        EXPECT_EQ(ZH264MaxResolution(c.level), c.resolution) << c.level;
    }
}

// NAL units of an Annex B stream (3- or 4-byte start codes), without them.
std::vector<Bytes> splitAnnexB(const Bytes& stream) {
    std::vector<Bytes> units;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                if (end > start && stream[end - 1] == 0)
                    --end;  // the leading zero of a 4-byte code
                units.emplace_back(stream.begin() + start, stream.begin() + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos)
        units.emplace_back(stream.begin() + start, stream.end());
    return units;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string hexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A decoder given our record as extradata decodes the stream's frames written
// with 4-byte length prefixes, to the same pictures as the Annex B stream; the
// record of an MP4 made from the same stream converts back to its own SPS and
// PPS.
TEST(ZH264ExtraDataTest, ConvertersAgreeWithFFmpeg) {
    ZTemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string stream = dir.path() + "/in.h264";
    const std::string mp4 = dir.path() + "/in.mp4";
    ZPeerOutput made = ZRunPeerCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=size=96x64:rate=10 -frames:v 6 "
        "-c:v libx264 -pix_fmt yuv420p -g 3 -bf 0 -f h264 " + stream + " && ffmpeg -nostdin -hide_banner "
        "-loglevel error -i " + stream + " -c copy " + mp4);
    ASSERT_TRUE(made.ok) << made.text;

    Bytes parameterSets, sps, pps;
    std::vector<Bytes> frames(1);
    for (const Bytes& unit : splitAnnexB(readFile(stream))) {
        ASSERT_FALSE(unit.empty());
        const int type = unit[0] & 0x1F;
        if (type == 7 || type == 8) {
            // Key frames repeat them; the record takes the first.
            if (!(type == 7 ? sps : pps).empty())
                continue;
            (type == 7 ? sps : pps) = unit;
            parameterSets.insert(parameterSets.end(), {0, 0, 0, 1});
            parameterSets.insert(parameterSets.end(), unit.begin(), unit.end());
            continue;
        }
        // Each frame is one slice here; other units go with the next slice.
        const uint32_t n = static_cast<uint32_t>(unit.size());
        Bytes& frame = frames.back();
        frame.insert(frame.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        frame.insert(frame.end(), unit.begin(), unit.end());
        if (type == 1 || type == 5)
            frames.emplace_back();
    }
    frames.pop_back();
    ASSERT_EQ(frames.size(), 6u);
    ASSERT_FALSE(sps.empty());
    ASSERT_FALSE(pps.empty());

    ZRef<ZMutableData> record = ZH264AVCCFromAnnexB(parameterSets.data(), parameterSets.size(), 4);
    ASSERT_TRUE(record);
    writeFile(dir.path() + "/record.bin", bytesOf(record.get()));
    Bytes packets;  // u32 packet length, then the packet
    for (const Bytes& frame : frames) {
        const uint32_t n = static_cast<uint32_t>(frame.size());
        packets.insert(packets.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        packets.insert(packets.end(), frame.begin(), frame.end());
    }
    writeFile(dir.path() + "/packets.bin", packets);

    const std::string script = ZWriteTemporaryFile(R"(
import av, hashlib, sys
d = sys.argv[1]
def digest(frames):
    return [hashlib.md5(f.to_ndarray().tobytes()).hexdigest() for f in frames]
avcc = av.CodecContext.create('h264', 'r')
avcc.extradata = open(d + '/record.bin', 'rb').read()
data = open(d + '/packets.bin', 'rb').read()
frames, i = [], 0
while i < len(data):
    n = int.from_bytes(data[i:i + 4], 'big'); i += 4
    frames += avcc.decode(av.Packet(data[i:i + n])); i += n
frames += avcc.decode(None)
annexb = av.CodecContext.create('h264', 'r')
reference = []
for p in annexb.parse(open(d + '/in.h264', 'rb').read()) + annexb.parse(None):
    reference += annexb.decode(p)
reference += annexb.decode(None)
print(len(frames), 'same' if digest(frames) == digest(reference) else 'different')
with av.open(d + '/in.mp4') as c:
    print(c.streams.video[0].codec_context.extradata.hex())
)");
    ASSERT_FALSE(script.empty());
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + script + " " + dir.path() + " 2>&1");
    std::remove(script.c_str());
    ASSERT_TRUE(peer.ok) << peer.text;
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), 2u) << peer.text;
    EXPECT_EQ(lines[0], "6 same");

    Bytes mp4Record;
    for (size_t i = 0; i + 1 < lines[1].size(); i += 2)
        mp4Record.push_back(static_cast<uint8_t>(std::stoi(lines[1].substr(i, 2), nullptr, 16)));
    int32_t nalLengthSize = 0;
    ZRef<ZMutableData> annexB = ZH264AnnexBFromAVCC(mp4Record.data(), mp4Record.size(), &nalLengthSize);
    EXPECT_EQ(nalLengthSize, 4);
    EXPECT_EQ(hexOf(bytesOf(annexB.get())), hexOf(parameterSets));
}

}  // namespace

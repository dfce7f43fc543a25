#include "ArborMedia/ZVS/ZVSTables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

TEST(ZVSTablesTest, DivisorsFromTheFactor) {
    uint16_t luminance[64], chrominance[64];
    ZVSBuildDivisors(8, luminance, chrominance);
    EXPECT_EQ(luminance[1], 48);  // (12 >> 1) x 8: row 1, column 0 of the base
    EXPECT_EQ(luminance[8], 40);  // (11 >> 1) x 8
    EXPECT_EQ(luminance[0], 64);
    EXPECT_EQ(chrominance[63], 392);
    ZVSBuildDivisors(1, luminance, chrominance);
    EXPECT_EQ(luminance[0], 16);       // 8 clamped up to 16
    EXPECT_EQ(luminance[63], 49);
    EXPECT_EQ(chrominance[1], 16);
    ZVSBuildDivisors(63, luminance, chrominance);
    EXPECT_EQ(luminance[63], 3087);
    ZVSBuildDivisors(400, luminance, chrominance);
    EXPECT_EQ(chrominance[63], 16384);  // clamped down
}

TEST(ZVSTablesTest, HuffmanTablesEqualThoseOfCjpeg) {
    // cjpeg without optimisation writes the standard tables as its DHT
    // segments: class and id, 16 counts, then the symbols.
    ZTemporaryDirectory dir;
    {
        std::ofstream ppm(dir.path() + "/in.ppm", std::ios::binary);
        ppm << "P6 16 16 255\n" << std::string(16 * 16 * 3, '\x5a');
    }
    ZPeerOutput peer = ZRunPeerCommand("cjpeg -quality 75 " + dir.path() + "/in.ppm | od -An -v -tx1");
    ASSERT_TRUE(peer.ok);
    std::vector<uint8_t> jpeg;
    for (size_t i = 0; i + 1 < peer.text.size();) {
        if (std::isxdigit(static_cast<unsigned char>(peer.text[i]))) {
            jpeg.push_back(static_cast<uint8_t>(std::stoi(peer.text.substr(i, 2), nullptr, 16)));
            i += 2;
        } else {
            ++i;
        }
    }
    std::map<int, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> tables;
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        const uint8_t marker = jpeg[i + 1];
        const size_t length = static_cast<size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
        if (marker == 0xDA)
            break;
        if (marker == 0xC4) {
            for (size_t j = i + 4; j < i + 2 + length;) {
                const int id = jpeg[j];
                std::vector<uint8_t> counts(jpeg.begin() + j + 1, jpeg.begin() + j + 17);
                size_t n = 0;
                for (uint8_t c : counts)
                    n += c;
                tables[id] = {counts, std::vector<uint8_t>(jpeg.begin() + j + 17, jpeg.begin() + j + 17 + n)};
                j += 17 + n;
            }
        }
        i += 2 + length;
    }
    const std::pair<int, const ZVSHuffmanTable*> ours[] = {
        {0x00, &kZVSLuminanceDC}, {0x01, &kZVSChrominanceDC}, {0x10, &kZVSLuminanceAC}, {0x11, &kZVSChrominanceAC}};
    for (auto [id, huffman] : ours) {
        ASSERT_TRUE(tables.count(id)) << id;
        EXPECT_EQ(tables[id].first, std::vector<uint8_t>(huffman->counts, huffman->counts + 16)) << id;
        EXPECT_EQ(tables[id].second, std::vector<uint8_t>(huffman->symbols, huffman->symbols + huffman->symbolCount)) << id;
    }
}

TEST(ZVSTablesTest, CanonicalCodes) {
    ZVSHuffmanCodes codes;
    ZVSBuildHuffmanCodes(kZVSLuminanceAC, codes);
    const struct {
        uint8_t symbol;
        uint16_t code;
        uint8_t length;
    } cases[] = {{0x01, 0b00, 2}, {0x00, 0b1010, 4}, {0x31, 0b111010, 6}, {0xF0, 0b11111111001, 11},
                 {0xFA, 0xFFFE, 16}, {0x0B, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(codes.code[c.symbol], c.code) << int(c.symbol);
        EXPECT_EQ(codes.length[c.symbol], c.length) << int(c.symbol);
    }
}

#include "ArborModules/Reports/ZEDID.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborModules/Reports/ReportTreeJSON.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::string resolutionOf(const std::vector<uint8_t>& e) {
    int32_t width = 0, height = 0;
    if (!ZEDID::resolution(e.data(), e.size(), width, height))
        return "none";
    return std::to_string(width) + "x" + std::to_string(height);
}

// An 18-byte display descriptor with the tag and up to 13 text bytes,
// padded with the given byte.
std::vector<uint8_t> display(uint8_t tag, const std::string& text, char pad = ' ') {
    std::vector<uint8_t> d{0, 0, 0, tag, 0};
    d.insert(d.end(), text.begin(), text.end());
    d.resize(18, static_cast<uint8_t>(pad));
    return d;
}

std::vector<uint8_t> timing(int width, int height) {
    std::vector<uint8_t> d(18, 0);
    d[0] = 0x56;
    d[1] = 0x5E;
    d[2] = width & 0xFF;
    d[4] = static_cast<uint8_t>((width >> 8) << 4);
    d[5] = height & 0xFF;
    d[7] = static_cast<uint8_t>((height >> 8) << 4);
    return d;
}

const std::vector<uint8_t> kDummy{0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A base block with up to four descriptors (the rest dummies) and the
// extension count, followed by the extra bytes.
std::vector<uint8_t> edidWith(std::vector<std::vector<uint8_t>> descriptors, uint8_t extensions = 0,
                              std::vector<std::vector<uint8_t>> extra = {}) {
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::copy(header, header + 8, e.begin());
    descriptors.resize(4, kDummy);
    for (size_t i = 0; i < 4; ++i)
        std::copy(descriptors[i].begin(), descriptors[i].end(), e.begin() + 54 + 18 * static_cast<long>(i));
    e[126] = extensions;
    for (const auto& d : extra)
        e.insert(e.end(), d.begin(), d.end());
    return e;
}

}  // namespace

// EDIDs built by the walker are read by edid-decode as by the report:
// serial, name and first detailed timing agree.
TEST(ZEDIDTest, AgreesWithEdidDecode) {
    ZTemporaryDirectory directory;
    const struct {
        const char* serial;
        const char* name;
        int width;
        int height;
    } cases[] = {
        {"ABC123", "Studio 27", 2560, 1440}, {"SN0000000001X", "Thirteen Char", 3840, 2160},
        {"77", "ABCD", 1920, 1080},          {"-", "Panel", 1366, 768},
        {"K9", "-", 4095, 4095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = directory / "monitor.edid";
        ASSERT_TRUE(ZReportBuildEDID(path, c.serial, c.name, c.width, c.height));
        const std::string bytes = ZReadFile(path);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());

        ZPeerOutput decoded = ZRunPeerCommand("edid-decode " + path);
        ASSERT_FALSE(decoded.text.empty()) << "edid-decode did not run";
        auto field = [&](const std::string& label) {
            const size_t at = decoded.text.find(label + ": '");
            if (at == std::string::npos)
                return std::string("(null)");
            const size_t start = at + label.size() + 3;
            return decoded.text.substr(start, decoded.text.find('\'', start) - start);
        };
        EXPECT_EQ(ZStringToUTF8(ZEDID::serialNumber(data, bytes.size()), "(null)"), field("Display Product Serial Number"));
        EXPECT_EQ(ZStringToUTF8(ZEDID::monitorName(data, bytes.size()), "(null)"), field("Display Product Name"));
        const size_t dtd = decoded.text.find("DTD 1:");
        ASSERT_NE(dtd, std::string::npos) << decoded.text;
        const size_t start = decoded.text.find_first_not_of(' ', dtd + 6);
        int32_t width = 0, height = 0;
        ASSERT_TRUE(ZEDID::resolution(data, bytes.size(), width, height));
        EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height),
                  decoded.text.substr(start, decoded.text.find(' ', start) - start));
    }
}

TEST(ZEDIDTest, DescriptorRules) {
    std::vector<uint8_t> badHeader = edidWith({display(0xFC, "Name\n")});
    badHeader[0] = 1;
    const std::vector<uint8_t> slot = display(0xFC, "Far\n");
    std::vector<uint8_t> partialSlot = edidWith({}, 2, {display(0xFF, "SN-1\n")});
    partialSlot.insert(partialSlot.end(), slot.begin(), slot.begin() + 17);
    std::vector<uint8_t> shortBlock = edidWith({display(0xFC, "Cut\n")});
    shortBlock.resize(127);
    const struct {
        const char* what;
        std::vector<uint8_t> edid;
        const char* serial;
        const char* name;
        const char* resolution;
    } cases[] = {
        {"four letters, line feed, spaces", edidWith({display(0xFC, "ABCD\n")}), "(null)", "ABCD", "none"},
        {"no line feed: all 13 bytes", edidWith({display(0xFC, "Wide Monitor")}), "(null)", "Wide Monitor ", "none"},
        {"line feed first: empty name", edidWith({display(0xFC, "\n")}), "(null)", "", "none"},
        {"one character names and serials are skipped",
         edidWith({display(0xFF, "A\n"), display(0xFC, "B\n"), display(0xFF, "XY77\n"), display(0xFC, "Real\n")}),
         "XY77", "Real", "none"},
        {"serial drops trailing spaces and line feeds", edidWith({display(0xFF, "S1 \n\n", ' ')}), "S1", "(null)",
         "none"},
        {"first timing wins and ends the search", edidWith({timing(2560, 1440), timing(1920, 1080)}), "(null)",
         "(null)", "2560x1440"},
        {"a zero-width timing ends it without a size", edidWith({timing(0, 1080), timing(1920, 1080)}), "(null)",
         "(null)", "none"},
        {"slots after the base block", edidWith({}, 1, {display(0xFC, "Ext\n")}), "(null)", "Ext", "none"},
        {"count past the data: whole slots only", partialSlot, "SN-1", "(null)", "none"},
        {"count 255 on 128 bytes", edidWith({}, 255), "(null)", "(null)", "none"},
        {"header wrong", badHeader, "(null)", "(null)", "none"},
        {"shorter than a block", shortBlock, "(null)", "(null)", "none"},
        {"not UTF-8", edidWith({display(0xFF, "\xff\xfe\n"), display(0xFC, "\xc3\xc3\n")}), "(null)", "(null)", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZStringToUTF8(ZEDID::serialNumber(c.edid.data(), c.edid.size()), "(null)"), c.serial);
        EXPECT_EQ(ZStringToUTF8(ZEDID::monitorName(c.edid.data(), c.edid.size()), "(null)"), c.name);
        EXPECT_EQ(resolutionOf(c.edid), c.resolution);
    }
    EXPECT_FALSE(ZEDID::monitorName(nullptr, 128));
}

#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardX11Data.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Clipboard/TLClipboardTestSupport.h"

using namespace TLClipboardTest;
using Kind = TLClipboardX11Data::Kind;

namespace {

std::string stringOf(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "(none)";
}

ZResult readInto(Kind kind, const std::string& bytes, ZRef<TLClipboard>& out) {
    out = TLClipboard::init();
    return TLClipboardX11Data::readTarget(kind, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                          out.get());
}

// A BMP file around the DIB with the given pixel offset.
std::string bmpFile(const Bytes& dib, uint32_t pixelsAt) {
    Bytes file = {'B', 'M'};
    putLE(file, 14 + dib.size(), 4);
    putLE(file, 0, 4);
    putLE(file, pixelsAt, 4);
    file.insert(file.end(), dib.begin(), dib.end());
    return std::string(file.begin(), file.end());
}

TEST(TLClipboardX11DataTest, TargetsReadIntoTheirSnapshotTypes) {
    struct Case {
        Kind kind;
        std::string bytes;
        const char* type;
        std::string expected;  // "" when the read is refused
    } cases[] = {
        {Kind::utf8Text, "a\r\nb\rc\n", "public.utf8-plain-text", "a\nb\rc\n"},
        {Kind::utf8Text, std::string("end\0\0", 5), "public.utf8-plain-text", "end"},
        {Kind::utf8Text, "bad \xff utf-8", "public.utf8-plain-text", ""},
        {Kind::latin1Text, "caf\xe9\r\n", "public.utf8-plain-text", "caf\xc3\xa9\n"},
        {Kind::rtf, std::string("{\\rtf1}\0", 8), "public.rtf", "{\\rtf1}"},
        {Kind::html, "<p>x</p>", "public.html", "\xEF\xBB\xBF<p>x</p>"},
        {Kind::html, "\xEF\xBB\xBF<p>\r\n</p>", "public.html", "\xEF\xBB\xBF<p>\n</p>"},
        {Kind::html, std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "public.html", "\xEF\xBB\xBF<p>\xC3\xA9"},
        {Kind::html, std::string("\xFE\xFF\0<\0p\0>", 8), "public.html", "\xEF\xBB\xBF<p>"},
        {Kind::html, "\xC3(", "public.html", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ZRef<TLClipboard> snapshot;
        const ZResult result = readInto(c.kind, c.bytes, snapshot);
        if (c.expected.empty()) {
            EXPECT_TRUE(result.failed());
            EXPECT_TRUE(snapshot->isEmpty());
            continue;
        }
        ASSERT_EQ(result, kZOK);
        EXPECT_EQ(stringOf(snapshot->dataForType(str(c.type).get()).get()), c.expected);
    }
    ZRef<TLClipboard> snapshot;
    EXPECT_EQ(readInto(Kind::none, "x", snapshot), kZErrInvalidArguments);
}

TEST(TLClipboardX11DataTest, ImagesAreReadThroughTheCheckedDIBPath) {
    const Bytes dib = makeDIB(3, 2, 24, 0);
    const Bytes dib8 = [] {
        // 8 bits with a table of 2 colours: the pixels start after it.
        Bytes out = makeDIB(3, 2, 8, 0, {}, /*withPixels=*/false);
        out[32] = 2;
        putLE(out, 0x00FF0000, 4);
        putLE(out, 0x000000FF, 4);
        for (int row = 0; row < 2; ++row)
            putLE(out, 0x00010001, 4);
        return out;
    }();
    Bytes headerV5 = dib;
    headerV5[0] = 124;
    struct Case {
        std::string name;
        std::string bmp;
        std::string dib;  // "" when refused
    } cases[] = {
        {"24 bits", bmpFile(dib, 54), std::string(dib.begin(), dib.end())},
        {"trailing bytes dropped", bmpFile(dib, 54) + "xyz", std::string(dib.begin(), dib.end())},
        {"colour table", bmpFile(dib8, 54 + 8), std::string(dib8.begin(), dib8.end())},
        {"pixels elsewhere", bmpFile(dib, 60), ""},
        {"short of its rows", bmpFile(dib, 54).substr(0, 14 + dib.size() - 1), ""},
        {"no BM", "XX" + bmpFile(dib, 54).substr(2), ""},
        {"larger header", bmpFile(headerV5, 54), ""},
        {"file header only", bmpFile({}, 54), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZData> out;
        const ZResult result = TLClipboardX11Data::dibFromImage(reinterpret_cast<const uint8_t*>(c.bmp.data()),
                                                                c.bmp.size(), /*isPNG=*/false, out);
        if (c.dib.empty()) {
            EXPECT_TRUE(result.failed());
            continue;
        }
        ASSERT_EQ(result, kZOK);
        EXPECT_EQ(stringOf(out.get()), c.dib);
    }
    // A PNG goes the same way and comes out as "public.png" alone.
    ZRef<ZData> png;
    ASSERT_EQ(TLClipboard::dibAsPNG(dataOf(makeDIB(3, 2, 32, 0)).get(), png), kZOK);
    ZRef<TLClipboard> snapshot;
    ASSERT_EQ(readInto(Kind::png, stringOf(png.get()), snapshot), kZOK);
    ASSERT_EQ(snapshot->types()->count(), 1u);
    EXPECT_TRUE(snapshot->dataForType(str("public.png").get()));
    EXPECT_TRUE(readInto(Kind::png, "\x89PNG not really", snapshot).failed());
}

TEST(TLClipboardX11DataTest, TextIsWrittenWithLineFeedsAndAsLatin1) {
    ZRef<ZData> text = TLClipboardX11Data::textForClipboard(ZString::stringWithUTF8String("a\r\nb\n\xe2\x82\xac").get());
    EXPECT_EQ(stringOf(text.get()), "a\nb\n\xe2\x82\xac");
    EXPECT_FALSE(TLClipboardX11Data::textForClipboard(nullptr));
    // A character beyond Latin-1 is one '?', a surrogate pair too.
    ZRef<ZData> latin1 = TLClipboardX11Data::latin1FromUTF8(dataOf(std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.")).get());
    EXPECT_EQ(stringOf(latin1.get()), "\xe9?" "?.");
}

TEST(TLClipboardX11DataTest, EnvelopeOffsetsFrameTheDocument) {
    const std::string html = "<i>x</i>";
    ZRef<ZData> envelope =
        TLClipboardX11Data::windowsHTMLEnvelope(reinterpret_cast<const uint8_t*>(html.data()), html.size());
    const std::string text = stringOf(envelope.get());
    const size_t start = std::stoul(text.substr(text.find("StartHTML:") + 10, 10));
    const size_t end = std::stoul(text.substr(text.find("EndHTML:") + 8, 10));
    EXPECT_EQ(text.substr(start, end - start), html);
    EXPECT_EQ(end, text.size());
    EXPECT_EQ(std::stoul(text.substr(text.find("StartFragment:") + 14, 10)), start);
}

}  // namespace

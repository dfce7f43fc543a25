#include "Engine/TLP/Clipboard/TLClipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "Engine/TLP/Clipboard/TLClipboardTestSupport.h"
#include "Support/ZTemporaryDirectory.h"

using namespace TLClipboardTest;

namespace {


std::string typesOf(const TLClipboard& clipboard) {
    std::string out;
    for (uint64_t i = 0; i < clipboard.types()->count(); ++i) {
        auto* type = ZConformsTo<ZString>(clipboard.types()->objectAtIndexUnretained(i));
        out += std::string(out.empty() ? "" : ",") + (type ? type->UTF8String() : "?");
    }
    return out;
}

TEST(TLClipboard, EntriesAppendReplaceAndPromise) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    EXPECT_TRUE(clipboard->isEmpty());
    EXPECT_TRUE(clipboard->hasNoData());
    ASSERT_EQ(clipboard->setDataForType(str("public.png").get(), nullptr), kZOK);
    ASSERT_EQ(clipboard->setDataForType(str("public.utf8-plain-text").get(), dataOf("one").get()), kZOK);
    EXPECT_FALSE(clipboard->hasNoData());
    // A known type is replaced in place, a new one appended.
    ASSERT_EQ(clipboard->setDataForType(str("public.png").get(), dataOf("png").get()), kZOK);
    ASSERT_EQ(clipboard->setDataForType(str("public.utf8-plain-text").get(), nullptr), kZOK);
    EXPECT_EQ(typesOf(*clipboard), "public.png,public.utf8-plain-text");
    ASSERT_TRUE(clipboard->dataForType(str("public.png").get()));
    EXPECT_EQ(clipboard->dataForType(str("public.png").get())->length(), 3u);
    // A promised type has an entry without "data".
    ZRef<ZDictionary> promised = clipboard->entryForType(str("public.utf8-plain-text").get());
    ASSERT_TRUE(promised);
    EXPECT_EQ(promised->count(), 0u);
    EXPECT_FALSE(clipboard->dataForType(str("public.utf8-plain-text").get()));
    EXPECT_FALSE(clipboard->entryForType(str("public.tiff").get()));
    EXPECT_EQ(clipboard->setDataForType(nullptr, nullptr), kZErrInvalidArguments);
    EXPECT_NE(std::string(clipboard->description()->UTF8String()).find("contents:"), std::string::npos);
    clipboard->clear();
    EXPECT_TRUE(clipboard->isEmpty());
    EXPECT_EQ(std::string(clipboard->description()->UTF8String()).find("contents:"), std::string::npos);
}

TEST(TLClipboard, SetContentsReplacesEverything) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setDataForType(str("public.tiff").get(), dataOf("old").get()), kZOK);
    ZRef<ZMutableDictionary> withData = ZMutableDictionary::dictionary();
    ASSERT_EQ(withData->setObjectForKey(dataOf("hello").get(), str(kTLClipboardDataKey).get()), kZOK);
    ZRef<ZMutableDictionary> contents = ZMutableDictionary::dictionary();
    ASSERT_EQ(contents->setObjectForKey(withData.get(), str("public.utf8-plain-text").get()), kZOK);
    ASSERT_EQ(contents->setObjectForKey(ZMutableDictionary::dictionary().get(), str("public.png").get()), kZOK);
    ASSERT_EQ(clipboard->setContents(contents.get()), kZOK);
    EXPECT_EQ(clipboard->types()->count(), 2u);
    EXPECT_FALSE(clipboard->entryForType(str("public.tiff").get()));
    ASSERT_TRUE(clipboard->dataForType(str("public.utf8-plain-text").get()));
    EXPECT_FALSE(clipboard->dataForType(str("public.png").get()));
    // The snapshot keeps its own entries: changing the given one later does not reach it.
    ASSERT_EQ(withData->setObjectForKey(dataOf("changed!").get(), str(kTLClipboardDataKey).get()), kZOK);
    EXPECT_EQ(clipboard->dataForType(str("public.utf8-plain-text").get())->length(), 5u);

    // A key that is not a string or an entry that is not a dictionary is refused.
    ZRef<ZMutableDictionary> bad = ZMutableDictionary::dictionary();
    ASSERT_EQ(bad->setObjectForKey(dataOf("x").get(), str("public.rtf").get()), kZOK);
    EXPECT_EQ(clipboard->setContents(bad.get()), kZErrInvalidArguments);
    EXPECT_EQ(clipboard->setContents(nullptr), kZOK);
    EXPECT_TRUE(clipboard->isEmpty());
}

}  // namespace

namespace {

std::string hexOf(const ZData* data) { return TLPTest::hex(bytesOf(data)); }

TEST(TLClipboard, TextInThreeEncodings) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setString(ZString::stringWithUTF8String("\xC3\xA9").get()), kZOK);
    EXPECT_EQ(typesOf(*clipboard), "public.utf8-plain-text,public.utf16-external-plain-text,public.utf16-plain-text");
    EXPECT_EQ(hexOf(clipboard->dataForType(str(kTLClipboardTypeUTF8Text).get()).get()), "c3a9");
    EXPECT_EQ(hexOf(clipboard->dataForType(str(kTLClipboardTypeUTF16ExternalText).get()).get()), "00e9");
    EXPECT_EQ(hexOf(clipboard->dataForType(str(kTLClipboardTypeUTF16Text).get()).get()), "e900");
    EXPECT_TRUE(clipboard->hasString());
    // A null string promises the three types.
    ASSERT_EQ(clipboard->setString(nullptr), kZOK);
    EXPECT_EQ(clipboard->types()->count(), 3u);
    EXPECT_TRUE(clipboard->hasNoData());
    EXPECT_FALSE(clipboard->string());

    // Reading: the first type with data, in the order UTF-8, external, UTF-16.
    struct Case {
        const char* type;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {kTLClipboardTypeUTF16ExternalText, {0xFF, 0xFE, 0x41, 0x00}, "A"},  // a little-endian mark wins
        {kTLClipboardTypeUTF16ExternalText, {0x00, 0x41, 0x00, 0xE9}, "A\xC3\xA9"},
        {kTLClipboardTypeUTF16Text, {0x41, 0x00}, "A"},
        {kTLClipboardTypeUTF8Text, {0x41, 0x42}, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TLPTest::hex(c.bytes));
        ZRef<TLClipboard> one = TLClipboard::init();
        ASSERT_EQ(one->setDataForType(str(c.type).get(), dataOf(c.bytes).get()), kZOK);
        EXPECT_EQ(textOf(one->string().get()), c.text);
    }
    ZRef<TLClipboard> both = TLClipboard::init();
    ASSERT_EQ(both->setDataForType(str(kTLClipboardTypeUTF16Text).get(), dataOf(Bytes{0x42, 0x00}).get()), kZOK);
    ASSERT_EQ(both->setDataForType(str(kTLClipboardTypeUTF8Text).get(), dataOf("u8").get()), kZOK);
    EXPECT_EQ(textOf(both->string().get()), "u8");
}

TEST(TLClipboard, HTMLEnvelopeFromAnOutsideWriter) {
    const std::string html =
        "<html>\r\n<body>\r\n<!--StartFragment--><b>caf\xC3\xA9</b>\r<!--EndFragment-->\r\n</body>\r\n</html>";
    const std::string envelope = peer("envelope " + TLPTest::hex(Bytes(html.begin(), html.end())));
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setHTMLFromWindowsHTML(dataOf(TLPTest::unhex(envelope)).get()), kZOK) << envelope;
    // The mark, then the document with CR LF made LF; a lone CR stays.
    const std::string expected =
        "\xEF\xBB\xBF<html>\n<body>\n<!--StartFragment--><b>caf\xC3\xA9</b>\r<!--EndFragment-->\n</body>\n</html>";
    EXPECT_EQ(bytesOf(clipboard->html().get()), Bytes(expected.begin(), expected.end()));

    struct Bad {
        const char* name;
        std::string envelope;
    } bad[] = {
        {"end past the data", "StartHTML:0000000060\r\nEndHTML:0000009999\r\nStartFragment:0000000060\r\n<b>x</b>"},
        {"end before start", "StartHTML:0000000060\r\nEndHTML:0000000050\r\nStartFragment:0000000060\r\n<b>x</b>"},
        {"start past the data", "StartHTML:0000009000\r\nEndHTML:0000009999\r\nStartFragment:0\r\n"},
        {"no StartFragment", "StartHTML:0000000010\r\nEndHTML:0000000020\r\n<b>x</b>"},
        {"no EndHTML", "StartHTML:0000000010\r\nStartFragment:0000000020\r\n<b>x</b>"},
        {"markers out of order", "EndHTML:0000000001\r\nStartHTML:0000000000\r\nStartFragment:1\r\n"},
        {"not UTF-8", "StartHTML:0000000068\r\nEndHTML:0000000070\r\nStartFragment:0000000068\r\n\xFF\xFE"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        ZRef<TLClipboard> refused = TLClipboard::init();
        EXPECT_EQ(refused->setHTMLFromWindowsHTML(dataOf(b.envelope).get()), kZErrFail);
        EXPECT_FALSE(refused->hasHTML());
    }
    // Numbers that do not read count as 0: the document then starts at 0.
    ZRef<TLClipboard> zero = TLClipboard::init();
    const std::string unreadable = "StartHTML:x\r\nEndHTML:0000000002\r\nStartFragment:0\r\n";
    ASSERT_EQ(zero->setHTMLFromWindowsHTML(dataOf(unreadable).get()), kZOK);
    EXPECT_EQ(bytesOf(zero->html().get()), (Bytes{0xEF, 0xBB, 0xBF, 'S', 't'}));
}

TEST(TLClipboard, DIBToPNGMatchesPillowAndPassesPNGCheck) {
    struct Case {
        const char* name;
        Bytes dib;
        bool converts;
    } cases[] = {
        {"24-bit, width 3: rows of 12 bytes", makeDIB(3, 2, 24, 0), true},
        {"24-bit, width 1", makeDIB(1, 5, 24, 0), true},
        {"32-bit", makeDIB(5, 3, 32, 0), true},
        {"32-bit bit fields", makeDIB(4, 4, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}), true},
        {"16-bit bit fields", makeDIB(4, 4, 16, 3, {0xF800, 0x07E0, 0x001F}), false},
        {"run-length", makeDIB(4, 4, 24, 1), false},
        {"8-bit", makeDIB(4, 4, 8, 0), false},
        {"a zero mask", makeDIB(2, 2, 32, 3, {0x00FF0000, 0, 0x000000FF}), false},
        {"top-down", makeDIB(3, -2, 24, 0), false},
        {"height 0", makeDIB(3, 0, 24, 0), false},
        {"width 0", makeDIB(0, 3, 24, 0), false},
        {"wider than the cap", makeDIB(TLClipboard::kMaxImageSide + 1, 1, 24, 0), false},
        {"more pixels than the cap", Bytes(makeDIB(8193, 8193, 24, 0, {}, /*withPixels=*/false)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLClipboard> clipboard = TLClipboard::init();
        ASSERT_EQ(clipboard->setDIB(dataOf(c.dib).get(), /*convertToPNG=*/true, /*skipRawDIB=*/false), kZOK);
        EXPECT_TRUE(clipboard->hasDIB());
        EXPECT_TRUE(clipboard->hasPNG());
        ZRef<ZData> png = clipboard->png();
        ASSERT_EQ(png != nullptr, c.converts);
        if (!png)
            continue;
        TemporaryFile dibFile(c.dib), pngFile(bytesOf(png.get()));
        EXPECT_EQ(peer("dib-vs-png " + dibFile.path + " " + pngFile.path), "same");
        EXPECT_TRUE(ZRunPeerCommand("pngcheck -q " + pngFile.path).ok);
    }

    // Pixels the data does not hold: the header alone, one byte short of the
    // last row, a header cut short, the masks cut short.
    Bytes full = makeDIB(3, 2, 24, 0);
    Bytes bitFields = makeDIB(2, 2, 32, 3, {0xFF000000, 0x00FF0000, 0x0000FF00});
    const Bytes shortOnes[] = {Bytes(full.begin(), full.begin() + 40), Bytes(full.begin(), full.end() - 1),
                               Bytes(full.begin(), full.begin() + 39), Bytes(bitFields.begin(), bitFields.begin() + 48)};
    for (const Bytes& dib : shortOnes) {
        SCOPED_TRACE(dib.size());
        ZRef<ZData> png;
        EXPECT_EQ(TLClipboard::dibAsPNG(dataOf(dib).get(), png), kZErrFail);
        EXPECT_FALSE(png);
    }
    // Masks other than the usual ones are honoured.
    ZRef<ZData> png;
    ASSERT_EQ(TLClipboard::dibAsPNG(dataOf(bitFields).get(), png), kZOK);
    TemporaryFile reference(makeDIB(2, 2, 32, 0)), shifted(bytesOf(png.get()));
    EXPECT_EQ(peer("dib-vs-png " + reference.path + " " + shifted.path), "same");
}

// The DIB of makeDIB with these alpha bytes, cycling over the pixels.
Bytes withAlpha(Bytes dib, const std::vector<uint8_t>& alphas) {
    for (size_t at = 40, i = 0; at + 3 < dib.size(); at += 4, ++i)
        dib[at + 3] = alphas[i % alphas.size()];
    return dib;
}

TEST(TLClipboard, TranslucentDIBsKeepTheirAlphaBothWays) {
    // Straight alpha through PNG and back: colours under alpha 0 and 64 come
    // back as they were, which no premultiplied step allows.
    const Bytes translucent = withAlpha(makeDIB(7, 3, 32, 0), {0, 64, 128, 200, 255});
    ZRef<ZData> png;
    ASSERT_EQ(TLClipboard::dibAsPNG(dataOf(translucent).get(), png), kZOK);
    TemporaryFile dibFile(translucent), pngFile(bytesOf(png.get()));
    EXPECT_EQ(peer("dib-alpha-vs-png " + dibFile.path + " " + pngFile.path), "same");
    EXPECT_TRUE(ZRunPeerCommand("pngcheck -q " + pngFile.path).ok);
    ZRef<TLClipboard> back = TLClipboard::init();
    ASSERT_EQ(back->setPNG(png.get()), kZOK);
    EXPECT_EQ(bytesOf(back->dib().get()), translucent);

    // A PNG that Pillow writes with alpha decodes to the same straight pixels.
    TemporaryFile fromPillow(Bytes{});
    ASSERT_TRUE(ZRunPeerCommand("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
                                "im = Image.new('RGBA', (6, 2))\n"
                                "im.putdata([(x * 40, 250 - x * 30, 9 + y, (0, 64, 128, 200, 255, 1)[x]) "
                                "for y in range(2) for x in range(6)])\nim.save(sys.argv[1], 'PNG')\" " +
                                fromPillow.path)
                    .ok);
    ZRef<TLClipboard> decoded = TLClipboard::init();
    ASSERT_EQ(decoded->setPNG(dataOf(ZReadFile(fromPillow.path)).get()), kZOK);
    ZRef<ZData> dib = decoded->dib();
    ASSERT_TRUE(dib);
    TemporaryFile decodedDIB(bytesOf(dib.get()));
    EXPECT_EQ(peer("dib-alpha-vs-png " + decodedDIB.path + " " + fromPillow.path), "same");

    // Every A byte 0: a writer that knows no alpha; the image is opaque.
    const Bytes noAlpha = withAlpha(makeDIB(5, 3, 32, 0), {0});
    ASSERT_EQ(TLClipboard::dibAsPNG(dataOf(noAlpha).get(), png), kZOK);
    TemporaryFile noAlphaDIB(noAlpha), opaquePNG(bytesOf(png.get()));
    // Pillow's BMP reader takes the A byte as padding.
    EXPECT_EQ(peer("dib-vs-png " + noAlphaDIB.path + " " + opaquePNG.path), "same");
}

TEST(TLClipboard, SetDIBFlags) {
    const Bytes dib = makeDIB(2, 2, 24, 0);
    struct Case {
        bool convertToPNG, skipRawDIB;
        ZResult result;
        const char* types;
    } cases[] = {
        {false, false, kZOK, "com.microsoft.dib"},
        {true, false, kZOK, "com.microsoft.dib,public.png"},
        {true, true, kZOK, "public.png"},
        {false, true, kZErrFail, ""},
    };
    for (const Case& c : cases) {
        ZRef<TLClipboard> clipboard = TLClipboard::init();
        EXPECT_EQ(clipboard->setDIB(dataOf(dib).get(), c.convertToPNG, c.skipRawDIB), c.result);
        EXPECT_EQ(typesOf(*clipboard), c.types);
    }
}

// An image of the DIB pattern encoded by our own encoder.
ZRef<ZData> encodedPattern(ZImageType type, int32_t width, int32_t height) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    bitmap->setSize(ZIntSize{width, height});
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = bitmap->rowAddress(y) + 4 * x;
            p[0] = static_cast<uint8_t>(200 - x);
            p[1] = static_cast<uint8_t>(y * 50);
            p[2] = static_cast<uint8_t>(x * 40);
            p[3] = 255;
        }
    ZRef<ZMutableData> out = ZMutableData::data();
    EXPECT_EQ(ZImageEncoder::encodeBitmap(bitmap.get(), out.get(), type), kZOK);
    return out;
}

TEST(TLClipboard, DIBFromImagesReadsBackInPillow) {
    struct Case {
        const char* type;
        ZImageType encoding;
        int tolerance;
    } cases[] = {
        {kTLClipboardTypePNG, kZImageTypePNG, 0},
        {kTLClipboardTypeJPEG, kZImageTypeJPEG, 3},  // decoders may round differently
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ZRef<ZData> image = encodedPattern(c.encoding, 5, 4);
        ZRef<TLClipboard> clipboard = TLClipboard::init();
        ASSERT_EQ(clipboard->setDataForType(str(c.type).get(), image.get()), kZOK);
        ZRef<ZData> dib = clipboard->dib();
        ASSERT_TRUE(dib);
        EXPECT_EQ(dib->length(), 40u + 5 * 4 * 4);
        // The DIB is stored beside the image.
        EXPECT_EQ(typesOf(*clipboard), std::string(c.type) + ",com.microsoft.dib");
        EXPECT_EQ(clipboard->dib().get(), dib.get());
        TemporaryFile dibFile(bytesOf(dib.get())), imageFile(bytesOf(image.get()));
        EXPECT_EQ(peer("dib-vs-image " + dibFile.path + " " + imageFile.path + " " + std::to_string(c.tolerance)),
                  "same");
    }
    // The stored DIB is answered as it is; nothing to decode gives none.
    ZRef<TLClipboard> raw = TLClipboard::init();
    ASSERT_EQ(raw->setDataForType(str(kTLClipboardTypeDIB).get(), dataOf("raw").get()), kZOK);
    EXPECT_EQ(bytesOf(raw->dib().get()), (Bytes{'r', 'a', 'w'}));
    ZRef<TLClipboard> broken = TLClipboard::init();
    ASSERT_EQ(broken->setPNG(dataOf("not a png").get()), kZOK);
    EXPECT_FALSE(broken->dib());
    EXPECT_FALSE(broken->hasDIB());
    EXPECT_FALSE(TLClipboard::init()->dib());
}

TEST(TLClipboard, BookkeepingOfTypes) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ZRef<ZArray> twice = ZArray::arrayWithObjects({str("public.png").get(), str("public.png").get()});
    ASSERT_EQ(clipboard->setTypes(twice.get()), kZOK);
    EXPECT_EQ(clipboard->types()->count(), 2u);
    ASSERT_EQ(clipboard->setPNG(dataOf("first").get()), kZOK);  // replaces the first entry
    EXPECT_EQ(bytesOf(clipboard->dataForType(str("public.png").get()).get()).size(), 5u);
    clipboard->removeType(str("public.png").get());
    EXPECT_EQ(clipboard->types()->count(), 1u);
    EXPECT_FALSE(clipboard->dataForType(str("public.png").get()));  // the second had no data
    clipboard->removeType(str("public.tiff").get());

    // The longest data wins, the earlier on a tie; empty data never does.
    struct Case {
        std::vector<std::pair<const char*, const char*>> entries;
        const char* largest;
    } cases[] = {
        {{{"a", "xx"}, {"b", "yy"}}, "a"},
        {{{"a", "x"}, {"b", "yy"}, {"c", "zz"}}, "b"},
        {{{"a", ""}, {"b", nullptr}}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        ZRef<TLClipboard> one = TLClipboard::init();
        uint64_t total = 0;
        for (const auto& [type, data] : c.entries) {
            ASSERT_EQ(one->setDataForType(str(type).get(), data ? dataOf(data).get() : nullptr), kZOK);
            total += data ? std::strlen(data) : 0;
        }
        ZRef<ZString> largest = one->largestType();
        EXPECT_EQ(largest ? std::string(largest->UTF8String()) : "none", c.largest ? c.largest : "none");
        EXPECT_EQ(one->totalDataSize(), total);
    }

    ASSERT_EQ(clipboard->setRTFString(ZString::stringWithUTF8String("{\\rtf1}").get()), kZOK);
    EXPECT_EQ(textOf(clipboard->rtfString().get()), "{\\rtf1}");
    ASSERT_EQ(clipboard->clearDataForType(str(kTLClipboardTypeRTF).get()), kZOK);
    ASSERT_TRUE(clipboard->dataForType(str(kTLClipboardTypeRTF).get()));
    EXPECT_EQ(clipboard->dataForType(str(kTLClipboardTypeRTF).get())->length(), 0u);

    ZRef<ZArray> paths = ZArray::arrayWithObjects({str("/tmp/a").get(), str("/tmp/b").get()});
    ASSERT_EQ(clipboard->setFileURLs(paths.get()), kZOK);
    EXPECT_EQ(clipboard->filePaths()->count(), 2u);
    EXPECT_EQ(bytesOf(clipboard->dataForType(str(kTLClipboardTypeFileURL).get()).get()),
              (Bytes{'/', 't', 'm', 'p', '/', 'b'}));

    // Dynamic types: "dyn.tl-" and at least 12 hex digits, fresh each time.
    ZRef<ZString> dynamic = clipboard->randomDynamicType();
    const std::string name = textOf(dynamic.get());
    EXPECT_EQ(name.rfind("dyn.tl-", 0), 0u);
    EXPECT_GE(name.size(), 7u + 12);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 7), std::string::npos) << name;
    EXPECT_FALSE(textOf(clipboard->randomDynamicType().get()) == name);

    struct Predicate {
        bool (*test)(const ZString*);
        const char* yes;
        const char* no;
    } predicates[] = {
        {&TLClipboard::isStringType, kTLClipboardTypeUTF16ExternalText, kTLClipboardTypeRTF},
        {&TLClipboard::isRTFType, kTLClipboardTypeRTF, kTLClipboardTypeHTML},
        {&TLClipboard::isHTMLType, kTLClipboardTypeHTML, kTLClipboardTypeUTF8Text},
        {&TLClipboard::isPNGType, kTLClipboardTypePNG, kTLClipboardTypeJPEG},
        {&TLClipboard::isJPEGType, kTLClipboardTypeJPEG, kTLClipboardTypePNG},
        {&TLClipboard::isBMPType, kTLClipboardTypeBMP, kTLClipboardTypeDIB},
        {&TLClipboard::isDIBType, kTLClipboardTypeDIB, kTLClipboardTypeBMP},
    };
    for (const Predicate& p : predicates) {
        EXPECT_TRUE(p.test(str(p.yes).get())) << p.yes;
        EXPECT_FALSE(p.test(str(p.no).get())) << p.no;
    }
}

TEST(TLClipboard, DescriptionNamesTypesAndSizesNeverContents) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setString(ZString::stringWithUTF8String("secret password").get()), kZOK);
    const std::string description = clipboard->description()->UTF8String();
    EXPECT_EQ(description.find("secret"), std::string::npos) << description;
    EXPECT_EQ(description.find("73656372"), std::string::npos) << description;  // nor in hex
    EXPECT_NE(description.find("public.utf8-plain-text: 15 bytes"), std::string::npos) << description;
}

}  // namespace

namespace {

std::vector<std::string> peerLines(const std::string& arguments) {
    std::vector<std::string> lines;
    std::string text = peer(arguments);
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Hands the scrap to the peer on standard input.
std::vector<std::string> peerReadsScrap(const char* command, const ZData* scrap) {
    TemporaryFile file(Bytes(bytesOf(scrap).size() * 0));
    const std::string hex = TLPTest::hex(bytesOf(scrap));
    TemporaryFile input(Bytes(hex.begin(), hex.end()));
    return peerLines(std::string(command) + " < " + input.path);
}

TEST(TLClipboard, AppleScrapWrittenWithDefaultTagsReadsInThePeer) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setPNG(dataOf("png").get()), kZOK);
    ASSERT_EQ(clipboard->setDataForType(str("dyn.tl-0001000200030004").get(), dataOf("anon").get()), kZOK);
    ASSERT_EQ(clipboard->setHTML(nullptr), kZOK);
    ASSERT_EQ(clipboard->setDataForType(str(kTLClipboardTypeBMP).get(), dataOf("bm").get()), kZOK);
    ZRef<ZMutableDictionary> tag = ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {str("own").get(), str(kTLClipboardTagClassKey).get(), str("value").get(), str(kTLClipboardTagKey).get()});
    ASSERT_EQ(clipboard->setRTFData(dataOf("{}").get()), kZOK);
    ASSERT_EQ(clipboard->setTagsForType(str(kTLClipboardTypeRTF).get(), ZArray::arrayWithObject(tag.get()).get()),
              kZOK);
    ZRef<ZData> scrap = clipboard->appleScrapData();
    ASSERT_TRUE(scrap);
    EXPECT_EQ(peerReadsScrap("scrap-read", scrap.get()),
              (std::vector<std::string>{
                  "public.png|com.apple.ostype=PNGf;com.apple.nspboard-type=Apple PNG pasteboard type;"
                  "public.filename-extension=png;public.mime-type=image/png|706e67",
                  "||616e6f6e",         // a dynamic type travels without identifier
                  "public.html||",      // no default tags, no data
                  "com.microsoft.bmp|com.apple.ostype=BMP ;public.filename-extension=bmp;public.mime-type=image/bmp|626d",
                  "public.rtf|own=value|7b7d",  // stored tags replace the defaults
              }));
    // The peer writes what it read byte for byte as we did.
    EXPECT_EQ(peerReadsScrap("scrap-echo", scrap.get()), std::vector<std::string>{TLPTest::hex(bytesOf(scrap.get()))});
}

TEST(TLClipboard, AppleScrapFromThePeer) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->setString(ZString::stringWithUTF8String("old").get()), kZOK);
    ASSERT_EQ(clipboard->readAppleScrap(dataOf(TLPTest::unhex(peer("scrap-sample mixed"))).get()), kZOK);
    // The text with its tags, a new dynamic type and the PNG; the file URL
    // and the drag image are kept apart.
    ASSERT_EQ(clipboard->types()->count(), 3u);
    EXPECT_EQ(textOf(clipboard->string().get()), "h\xC3\xA9");
    ZRef<ZArray> tags = clipboard->tagsForType(str(kTLClipboardTypeUTF8Text).get());
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->count(), 1u);
    auto* dynamic = ZConformsTo<ZString>(clipboard->types()->objectAtIndexUnretained(1));
    EXPECT_EQ(textOf(dynamic).rfind("dyn.tl-", 0), 0u);
    EXPECT_EQ(bytesOf(clipboard->dataForType(dynamic).get()), (Bytes{'a', 'n', 'o', 'n', 'y', 'm', 'o', 'u', 's'}));
    EXPECT_TRUE(clipboard->png());
    ASSERT_EQ(clipboard->filePaths()->count(), 1u);
    EXPECT_EQ(textOf(ZConformsTo<ZString>(clipboard->filePaths()->objectAtIndexUnretained(0))), "/tmp/a b.txt");
    ASSERT_TRUE(clipboard->dragImage());
    EXPECT_EQ(clipboard->dragImage()->size(), (ZIntSize{2, 3}));
    EXPECT_TRUE(clipboard->dragImageData());

    // Two scraps back to back give the flavours of both.
    ASSERT_EQ(clipboard->readAppleScrap(dataOf(TLPTest::unhex(peer("scrap-sample two"))).get()), kZOK);
    EXPECT_EQ(typesOf(*clipboard), "public.rtf,public.html");
    EXPECT_FALSE(clipboard->dragImage());
    EXPECT_EQ(clipboard->filePaths()->count(), 0u);

    // A drag image that does not decode is dropped; the rest is read.
    ASSERT_EQ(clipboard->readAppleScrap(dataOf(TLPTest::unhex(peer("scrap-sample bad-drag"))).get()), kZOK);
    EXPECT_EQ(typesOf(*clipboard), "public.utf8-plain-text");
    EXPECT_FALSE(clipboard->dragImage());
    EXPECT_FALSE(clipboard->dragImageData());
}

TEST(TLClipboard, AppleScrapCutShortKeepsTheFlavoursBeforeTheCut) {
    const Bytes scrap = TLPTest::unhex(peer("scrap-sample two"));
    // The first scrap: count (4), identifier length and bytes (4 + 10),
    // reserved (4), tag count (4), data length and bytes (4 + 7).
    const uint64_t firstScrap = 4 + 4 + 10 + 4 + 4 + 4 + 7;
    struct Case {
        uint64_t length;
        const char* types;
    } cases[] = {
        {0, ""},
        {3, ""},
        {4 + 4 + 9, ""},               // inside the first identifier
        {firstScrap - 1, ""},          // one byte short of the first data
        {firstScrap, "public.rtf"},
        {firstScrap + 5, "public.rtf"},
        {scrap.size() - 1, "public.rtf"},
        {scrap.size(), "public.rtf,public.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ZRef<TLClipboard> clipboard = TLClipboard::init();
        ASSERT_EQ(clipboard->readAppleScrap(dataOf(Bytes(scrap.begin(), scrap.begin() + c.length)).get()), kZOK);
        EXPECT_EQ(typesOf(*clipboard), c.types);
    }
    // A huge count with nothing behind it ends at once.
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    ASSERT_EQ(clipboard->readAppleScrap(dataOf(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}).get()), kZOK);
    EXPECT_TRUE(clipboard->isEmpty());
}

}  // namespace

namespace {

// A DIB of the pattern with a colour table of the given entries after the
// header (zeros: every pixel is colour 0).
Bytes withColourTable(Bytes dib, uint32_t entries) {
    dib.insert(dib.begin() + 40, static_cast<size_t>(entries) * 4, 0);
    return dib;
}

Bytes withoutLastByte(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

uint32_t pixelOffset(const Bytes& bmp) {
    return bmp.size() < 14 ? 0 : uint32_t{bmp[10]} | uint32_t{bmp[11]} << 8 | uint32_t{bmp[12]} << 16 |
                                     uint32_t{bmp[13]} << 24;
}

TEST(TLClipboard, DIBLengthAndBMPFiles) {
    struct Case {
        const char* name;
        Bytes dib;
        int64_t length;     // -1: refused
        uint32_t offset;    // of the pixels in the BMP file
        bool peerReadsIt;   // Pillow reads the same pixels as from the DIB
    } cases[] = {
        {"24-bit, rows padded", makeDIB(3, 2, 24, 0), 40 + 12 * 2, 54, true},
        {"top-down", makeDIB(3, -2, 24, 0), 40 + 12 * 2, 54, true},
        {"32-bit", makeDIB(2, 2, 32, 0), 40 + 8 * 2, 54, true},
        {"32-bit bit fields", makeDIB(2, 2, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}), 52 + 8 * 2, 66, true},
        {"16-bit", makeDIB(3, 1, 16, 0), 40 + 8, 54, false},
        {"8-bit with its table", withColourTable(makeDIB(5, 2, 8, 0), 256), 40 + 1024 + 8 * 2, 54 + 1024, false},
        {"1-bit with its table", withColourTable(makeDIB(9, 1, 1, 0), 2), 40 + 8 + 4, 62, false},
        {"a row short", withoutLastByte(makeDIB(3, 2, 24, 0)), -1, 0, false},
        {"no table", makeDIB(4, 1, 8, 0), -1, 0, false},
        {"12 bits", makeDIB(2, 2, 12, 0), -1, 0, false},
        {"width 0", makeDIB(0, 2, 24, 0), -1, 0, false},
        {"over the cap", makeDIB(8193, 8193, 24, 0, {}, /*withPixels=*/false), -1, 0, false},
        {"header cut", Bytes(30, 0), -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes past what the header accounts for are never taken.
        Bytes padded = c.dib;
        padded.insert(padded.end(), 7, 0xEE);
        uint64_t length = 0;
        ZRef<ZData> bmp;
        if (c.length < 0) {
            EXPECT_EQ(TLClipboard::packedDIBLength(dataOf(c.dib).get(), length), kZErrFail);
            EXPECT_EQ(TLClipboard::dibAsBMP(dataOf(c.dib).get(), bmp), kZErrFail);
            continue;
        }
        ASSERT_EQ(TLClipboard::packedDIBLength(dataOf(padded).get(), length), kZOK);
        EXPECT_EQ(length, static_cast<uint64_t>(c.length));
        ASSERT_EQ(TLClipboard::dibAsBMP(dataOf(padded).get(), bmp), kZOK);
        const Bytes file = bytesOf(bmp.get());
        EXPECT_EQ(file.size(), 14 + static_cast<uint64_t>(c.length));
        EXPECT_EQ(pixelOffset(file), c.offset);
        if (c.peerReadsIt) {
            TemporaryFile dibFile(c.dib), bmpFile(file);
            EXPECT_EQ(peer("dib-vs-image " + dibFile.path + " " + bmpFile.path + " 0"), "same");
        }
    }
}

}  // namespace

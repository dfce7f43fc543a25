#include "ArborFoundation/XML/ZXMLEmitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/XML/ZXMLTestSupport.h"
#include "Support/ZTestStrings.h"

using namespace ZXMLTest;

TEST(ZXMLEmitterTest, DeclarationNamesTheEncoding) {
    struct Case {
        ZStringEncoding encoding;
        const char* name;
    };
    const Case cases[] = {{1, "iso-8859-1"},          {4, "utf-8"},       {10, "utf-16"},
                          {0x90000100, "utf-16"},     {0x94000100, "utf-16"}, {0x8C000100, "utf-32"},
                          {0x98000100, "utf-32"},     {0x9C000100, "utf-32"}, {0, "utf-8"},
                          {0x08000100, "utf-8"}};
    for (const Case& c : cases) {
        ZRef<ZXMLEmitter> emitter = ZXMLEmitter::emitterWithEncoding(c.encoding);
        emitter->writeDeclaration();
        EXPECT_EQ(utf8(emitter->string().get()),
                  std::string("<?xml version=\"1.0\" encoding=\"") + c.name + "\"?>\n");
        EXPECT_EQ(emitter->encoding(), c.encoding);
    }
}

// Character data and attribute values: what must be escaped is, what XML
// cannot carry becomes U+FFFD, everything else stays.
TEST(ZXMLEmitterTest, EscapesTextAndAttributeValues) {
    struct Case {
        std::u16string in;
        std::u16string text;
        std::u16string attribute;
    };
    const std::vector<Case> cases = {
        {u"a<b&c", u"a&lt;b&amp;c", u"a&lt;b&amp;c"},
        {u"x > y", u"x &gt; y", u"x &gt; y"},
        {u"'q' \"d\"", u"'q' \"d\"", u"&apos;q&apos; &quot;d&quot;"},
        {u"t\tn\nr\r", u"t\tn\nr&#13;", u"t&#9;n&#10;r&#13;"},
        {u"\x01\x1F\uFFFE\uFFFF", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {u"\U0001F600", u"\U0001F600", u"\U0001F600"},
        {std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), u"a\uFFFDb\uFFFD", u"a\uFFFDb\uFFFD"},
        {u"plain \u00E9", u"plain \u00E9", u"plain \u00E9"},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        ZRef<ZString> in = ZTestStringOfUnits(c.in);
        EXPECT_TRUE(ZTestUnits(ZXMLEmitter::escape(in.get()).get()) == c.text);
        EXPECT_TRUE(ZTestUnits(ZXMLEmitter::escapeAttributeValue(in.get()).get()) == c.attribute);
    }
    EXPECT_FALSE(ZXMLEmitter::escape(nullptr));
}

TEST(ZXMLEmitterTest, WritesTagsElementsTextAndRaw) {
    ZRef<ZXMLEmitter> emitter = ZXMLEmitter::emitterWithEncoding(kZStringEncodingUTF8);
    ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
    EXPECT_TRUE(attributes->setObjectForKey(ZTestString("it's <1> & \"2\"").get(), ZTestString("v").get()).ok());
    ZRef<ZMutableDictionary> odd = ZMutableDictionary::dictionary();
    EXPECT_TRUE(odd->setObjectForKey(ZMutableArray::array().get(), ZTestString("w").get()).ok());  // not a string: written empty
    emitter->writeStartTag(ZTestString("a").get(), attributes.get());
    emitter->writeStartTag(ZTestString("b").get(), odd.get(), /*isSelfClosing=*/true);
    emitter->writeElement(ZTestString("c").get(), nullptr);
    emitter->writeText(ZTestString("1 < 2").get());
    emitter->appendRaw(ZTestString("<!-- raw & -->").get());
    emitter->writeEndTag(ZTestString("a").get());
    const std::string out = utf8(emitter->string().get());
    EXPECT_EQ(out, "<a v='it&apos;s &lt;1&gt; &amp; &quot;2&quot;'><b w=''/><c></c>1 &lt; 2<!-- raw & --></a>");
    EXPECT_EQ(bytesOf(emitter->data().get()), out);
    EXPECT_TRUE(xmllintAccepts(out));
}

// Bytes in each encoding, with a byte order mark for UTF-16; none for text
// that does not fit, and none for UTF-32.
TEST(ZXMLEmitterTest, DataInTheEncoding) {
    struct Case {
        ZStringEncoding encoding;
        std::string expected;
        bool isNull;
    };
    const std::vector<Case> cases = {
        {kZStringEncodingUTF8, "<\xC3\xA9/>", false},
        {kZStringEncodingUTF16LE, std::string("\xFF\xFE<\0\xE9\0/\0>\0", 10), false},
        {kZStringEncodingUTF16, std::string("\xFF\xFE<\0\xE9\0/\0>\0", 10), false},
        {kZStringEncodingUTF16BE, std::string("\xFE\xFF\0<\0\xE9\0/\0>", 10), false},
        {kZStringEncodingASCII, "", true},
        {0x8C000100, "", true},
        {0, "<\xC3\xA9/>", false},
    };
    for (const Case& c : cases) {
        ZRef<ZXMLEmitter> emitter = ZXMLEmitter::emitterWithEncoding(c.encoding);
        emitter->appendRaw(ZTestStringOfUnits(u"<\u00E9/>").get());
        ZRef<ZData> data = emitter->data();
        EXPECT_EQ(!data, c.isNull);
        if (data) {
            EXPECT_EQ(bytesOf(data.get()), c.expected);
        }
    }
}

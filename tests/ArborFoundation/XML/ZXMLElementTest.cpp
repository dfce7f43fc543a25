#include "ArborFoundation/XML/ZXMLElement.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/XML/ZXMLDocument.h"
#include "ArborFoundation/XML/ZXMLEmitter.h"
#include "ArborFoundation/XML/ZXMLTestSupport.h"
#include "Support/ZTestStrings.h"

using namespace ZXMLTest;

namespace {

ZRef<ZXMLElement> element(const char* name, const char* text = nullptr) {
    ZRef<ZXMLElement> e = ZXMLElement::elementWithName(ZTestString(name).get());
    if (text)
        e->setText(ZTestString(text).get());
    return e;
}

// A random tree: names from a small set, attribute values and texts from
// characters that need escaping, whitespace, non-ASCII and surrogate pairs.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : m_random(seed) {}

    ZRef<ZXMLElement> make(int depth) {
        static const char* kNames[] = {"a", "item", "x", "long-name_1.2", "\xC3\xA9l\xC3\xA9ment"};
        ZRef<ZXMLElement> e = ZXMLElement::elementWithName(ZTestString(kNames[m_random() % 5]).get());
        const int attributeCount = static_cast<int>(m_random() % 4);
        for (int i = 0; i < attributeCount; ++i)
            EXPECT_TRUE(e->attributes()->setObjectForKey(randomText().get(), ZTestString(("k" + std::to_string(i)).c_str()).get()).ok());
        if (m_random() % 2)
            e->setText(randomText().get());
        const int childCount = depth > 0 ? static_cast<int>(m_random() % 4) : 0;
        for (int i = 0; i < childCount; ++i)
            EXPECT_TRUE(e->children()->addObject(make(depth - 1).get()).ok());
        return e;
    }

private:
    ZRef<ZString> randomText() {
        static const std::u16string kPieces[] = {u"&", u"<", u">", u"'", u"\"", u"\t", u"\n", u"\r", u"\r\n",
                                                 u" ",  u"x", u"]]>", u"\u00E9", u"\u20AC", u"\U0001F600", u"&amp;"};
        std::u16string text;
        const int count = 1 + static_cast<int>(m_random() % 8);
        for (int i = 0; i < count; ++i)
            text += kPieces[m_random() % (sizeof kPieces / sizeof kPieces[0])];
        return ZTestStringOfUnits(text);
    }
    std::mt19937 m_random;
};

}  // namespace

TEST(ZXMLElementTest, ConformsToElementAndNode) {
    ZRef<ZXMLElement> e = ZXMLElement::element();
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->className(), "ZXMLElement");
    EXPECT_EQ(ZConformsTo<ZXMLElement>(e), e.get());
    EXPECT_EQ(ZConformsTo<ZXMLNode>(e), static_cast<ZXMLNode*>(e.get()));
    EXPECT_EQ(e->conformsTo(ZXMLDocument::kClassName), nullptr);
    EXPECT_FALSE(e->name());
    EXPECT_FALSE(e->text());
    EXPECT_EQ(e->attributes()->count(), 0u);
    EXPECT_EQ(e->children()->count(), 0u);

    ZRef<ZXMLDocument> d = ZXMLDocument::documentWithRootElement(e.get());
    EXPECT_STREQ(d->className(), "ZXMLDocument");
    EXPECT_NE(d->conformsTo(ZXMLDocument::kClassName), nullptr);
    EXPECT_NE(d->conformsTo(ZXMLElement::kClassName), nullptr);
    EXPECT_NE(d->conformsTo(ZXMLNode::kClassName), nullptr);
}

TEST(ZXMLElementTest, WritesElements) {
    EXPECT_EQ(utf8(element("e")->xmlString().get()), "<e></e>");
    ZRef<ZXMLElement> e = element("e", "a<b&c");
    EXPECT_EQ(utf8(e->xmlString().get()), "<e>a&lt;b&amp;c</e>");
    EXPECT_EQ(utf8(parseBytes(utf8(e->xmlString().get()))->text().get()), "a<b&c");

    // Children first, then the text; objects that are not elements are skipped.
    ZRef<ZXMLElement> root = element("r", "tail");
    EXPECT_TRUE(root->children()->addObject(element("b", "hi").get()).ok());
    EXPECT_TRUE(root->children()->addObject(ZTestString("not an element").get()).ok());
    EXPECT_TRUE(root->children()->addObject(element("c").get()).ok());
    EXPECT_TRUE(root->attributes()->setObjectForKey(ZTestString("1").get(), ZTestString("x").get()).ok());
    EXPECT_EQ(utf8(root->xmlString().get()), "<r x='1'><b>hi</b><c></c>tail</r>");
    // An element writes no declaration in any encoding.
    EXPECT_EQ(utf8(root->xmlStringWithEncoding(kZStringEncodingUTF16LE).get()), utf8(root->xmlString().get()));

    const std::string description = utf8(root->description().get());
    EXPECT_NE(description.find("r"), std::string::npos);
    EXPECT_NE(description.find("tail"), std::string::npos);
    EXPECT_NE(description.find("hi"), std::string::npos);
}

TEST(ZXMLElementTest, SettersReplaceTheParts) {
    ZRef<ZXMLElement> e = ZXMLElement::element();
    ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
    ZRef<ZMutableArray> children = ZMutableArray::array();
    e->setName(ZTestString("n").get());
    e->setText(ZTestString("t").get());
    e->setAttributes(attributes.get());
    e->setChildren(children.get());
    EXPECT_EQ(e->attributes().get(), attributes.get());
    EXPECT_EQ(e->children().get(), children.get());
    EXPECT_EQ(utf8(e->name().get()), "n");
    // Null parts are written as nothing.
    e->setAttributes(nullptr);
    e->setChildren(nullptr);
    e->setText(nullptr);
    EXPECT_EQ(utf8(e->xmlString().get()), "<n></n>");
}

TEST(ZXMLElementTest, DocumentSharesTheRootsPartsAndWritesTheDeclaration) {
    ZRef<ZXMLElement> root = element("root", "text");
    ZRef<ZXMLDocument> document = ZXMLDocument::documentWithRootElement(root.get());
    EXPECT_TRUE(root->children()->addObject(element("late").get()).ok());
    EXPECT_EQ(document->children()->count(), 1u);
    EXPECT_EQ(utf8(document->xmlString().get()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><late></late>text</root>");
    EXPECT_EQ(utf8(document->xmlStringWithEncoding(1).get()),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root><late></late>text</root>");
    EXPECT_EQ(bytesOf(document->xmlData().get()), utf8(document->xmlString().get()));
    EXPECT_FALSE(ZXMLDocument::documentWithRootElement(nullptr));
}

// What we write of a parsed document parses back to the same tree, root text
// included.
TEST(ZXMLElementTest, ParsedDocumentsWriteBackUnchanged) {
    const std::string text = "<a x='1' y='&lt;&amp;&quot;'>\n  <b>hi</b>tail<c/>\n</a>";
    ZRef<ZXMLDocument> document = parseBytes(text);
    ASSERT_TRUE(document);
    EXPECT_EQ(utf8(document->text().get()), "\n  tail\n");
    const std::string written = bytesOf(document->xmlData().get());
    EXPECT_TRUE(xmllintAccepts(written)) << written;
    ZRef<ZXMLDocument> again = parseBytes(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(dump(again.get()), dump(document.get()));
}

// Random trees written in UTF-8 and both UTF-16 orders: xmllint accepts each,
// and each parses back to the tree written.
TEST(ZXMLElementTest, RandomTreesRoundTripInEveryEncoding) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        ZRef<ZXMLDocument> document = ZXMLDocument::documentWithRootElement(TreeMaker(seed).make(4).get());
        const std::string expected = dump(document.get());
        for (ZStringEncoding encoding : {kZStringEncodingUTF8, kZStringEncodingUTF16LE, kZStringEncodingUTF16BE}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", encoding " + std::to_string(encoding));
            const std::string bytes = bytesOf(document->xmlDataWithEncoding(encoding).get());
            ASSERT_FALSE(bytes.empty());
            EXPECT_TRUE(xmllintAccepts(bytes));
            ZRef<ZXMLDocument> again = parseBytes(bytes);
            ASSERT_TRUE(again);
            EXPECT_EQ(dump(again.get()), expected);
        }
    }
}

// Python's ElementTree reads back exactly the attribute values and text we
// wrote, quotes, tabs, line ends and all; characters XML cannot carry arrive
// as U+FFFD.
TEST(ZXMLElementTest, PeerReadsBackValuesAndText) {
    ZRef<ZXMLElement> root = ZXMLElement::elementWithName(ZTestString("r").get());
    EXPECT_TRUE(root->attributes()->setObjectForKey(ZTestStringOfUnits(u"it's \"q\" <&> \t tab \n nl \r cr \x01 \u00E9").get(),
                                                    ZTestString("v").get()).ok());
    root->setText(ZTestStringOfUnits(u"a\r\nb <&> 'q' \"d\" \x02 \U0001F600").get());
    ZRef<ZXMLDocument> document = ZXMLDocument::documentWithRootElement(root.get());
    ZPeerOutput peer = elementTreeView(bytesOf(document->xmlData().get()));
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.text,
              "{\"attrib\": {\"v\": \"it's \\\"q\\\" <&> \\t tab \\n nl \\r cr \\ufffd \\u00e9\"}, \"tag\": \"r\", "
              "\"text\": \"a\\r\\nb <&> 'q' \\\"d\\\" \\ufffd \\ud83d\\ude00\"}\n");
}

#include "ArborFoundation/XML/ZXMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/XML/MXMLParserDelegate.h"
#include "ArborFoundation/XML/ZXMLTestSupport.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

using namespace ZXMLTest;

namespace {

// Records every event as a line of text.
class RecordingDelegate : public ZObject, public MXMLParserDelegate {
    Z_DECLARE_CLASS();

public:
    static ZRef<RecordingDelegate> create() { return ZRef<RecordingDelegate>(new RecordingDelegate); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<RecordingDelegate*>(this);
        if (name == MXMLParserDelegate::kClassName)
            return static_cast<MXMLParserDelegate*>(this);
        return ZObject::conformsTo(name);
    }
    void didStartElement(ZString* name, ZMutableDictionary* attributes) override {
        std::string line = "start " + utf8(name);
        ZRef<ZString> x = attributes->stringForKey(ZTestString("x").get());
        if (x)
            line += " x=" + utf8(x.get());
        events.push_back(line);
        if (parserToCancel && ++starts == cancelAtStart) {
            // From another thread, while the parse runs.
            std::thread canceller([this] { parserToCancel->cancel(); });
            canceller.join();
        }
    }
    void didEndElement(ZString* name) override { events.push_back("end " + utf8(name)); }
    void foundCharacters(ZString* text) override { events.push_back("text " + utf8(text)); }
    void parseError(ZString* message) override { events.push_back("error " + utf8(message)); }

    std::vector<std::string> events;
    ZXMLParser* parserToCancel = nullptr;
    int cancelAtStart = 0;
    int starts = 0;

protected:
    RecordingDelegate() = default;
    ~RecordingDelegate() override = default;
};
Z_DEFINE_CLASS_NAME(RecordingDelegate);

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

}  // namespace

TEST(ZXMLParserTest, BuildsTheTree) {
    ZResult result;
    ZRef<ZXMLDocument> document = parseBytes("<a x='1'><b>hi</b>tail<c/></a>", &result);
    ASSERT_EQ(result, ZResult(kZOK));
    ASSERT_TRUE(document);
    EXPECT_EQ(utf8(document->name().get()), "a");
    EXPECT_EQ(dump(document.get()), "<a x=[1] text=[tail]<b text=[hi]><c text=[(null)]>>");
    EXPECT_STREQ(document->className(), "ZXMLDocument");
}

TEST(ZXMLParserTest, JoinsCharacterDataSplitByEntitiesAndLines) {
    ZRef<ZXMLDocument> document = parseBytes("<a>a&amp;b&lt;c&#x20AC;\nline two\n<b/>\n</a>");
    ASSERT_TRUE(document);
    EXPECT_EQ(utf8(document->text().get()), "a&b<c\xE2\x82\xAC\nline two\n\n");

    // The delegate sees the pieces as they come.
    ZRef<RecordingDelegate> delegate = RecordingDelegate::create();
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(dataOf("<a>a&amp;b</a>").get());
    ASSERT_EQ(parser->parseWithDelegate(delegate.get()), ZResult(kZOK));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start a", "text a", "text &", "text b", "end a"}));
}

TEST(ZXMLParserTest, AnswersAndLogsFailures) {
    ZDebugCapture capture;
    ZResult result;
    EXPECT_FALSE(parseBytes("", &result));
    EXPECT_EQ(result, ZResult(kZErrFail));
    ZRef<ZXMLParser> noData = ZXMLParser::initWithData(nullptr);
    EXPECT_EQ(noData->parse(), ZResult(kZErrFail));
    EXPECT_EQ(capture.count("Parse error"), 0u);

    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(dataOf("<a>").get());
    EXPECT_EQ(parser->parse(), ZResult(kZErrFail));
    EXPECT_EQ(parser->lastResult(), ZResult(kZErrFail));
    EXPECT_NE(capture.text().find("Parse error no element found at 3"), std::string::npos) << capture.text();
    // What was built before the error stays.
    ASSERT_TRUE(parser->rootElement());
    EXPECT_EQ(utf8(parser->rootElement()->name().get()), "a");
}

TEST(ZXMLParserTest, RefusesMalformedDocuments) {
    const std::vector<std::string> documents = {
        "<a></b>",       "<a x='1' x='2'/>",         "plain text",         "<a>&undefined;</a>",
        "<a><b></a>",    "<a>\x01</a>",              "<a/><b/>",           "<a x=1/>",
        "\xff\xfe<\x00", "<a>\xC3\x28</a>",          "<?xml version='1.0' encoding='klingon'?><a/>",
        "<a>&#1;</a>",   std::string("<a>\0</a>", 8),
    };
    ZDebugCapture capture;
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        ZResult result;
        parseBytes(text, &result);
        EXPECT_EQ(result, ZResult(kZErrFail));
    }
    EXPECT_EQ(capture.count("Parse error"), documents.size());
}

// The same document as UTF-8, UTF-16LE and UTF-16BE with byte order marks.
TEST(ZXMLParserTest, ReadsUTF16WithAByteOrderMark) {
    const std::u16string text = u"<r k='\u00E9'>caf\u00E9 \u20AC \U0001F600<s/></r>";
    ZRef<ZString> string = ZString::stringWithCharacters(text.data(), text.size());
    ZRef<ZXMLDocument> fromUTF8 = parseBytes(bytesOf(string->dataUsingEncoding(kZStringEncodingUTF8).get()));
    ASSERT_TRUE(fromUTF8);
    EXPECT_EQ(utf8(fromUTF8->text().get()), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    for (ZStringEncoding encoding : {kZStringEncodingUTF16LE, kZStringEncodingUTF16BE}) {
        const std::string mark = encoding == kZStringEncodingUTF16LE ? "\xFF\xFE" : "\xFE\xFF";
        ZRef<ZXMLDocument> fromUTF16 = parseBytes(mark + bytesOf(string->dataUsingEncoding(encoding).get()));
        ASSERT_TRUE(fromUTF16);
        EXPECT_EQ(dump(fromUTF16.get()), dump(fromUTF8.get()));
    }
}

TEST(ZXMLParserTest, DelegateModeReportsEventsAndErrors) {
    ZDebugCapture capture;
    ZRef<RecordingDelegate> delegate = RecordingDelegate::create();
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(dataOf("<a x='1'><b/>t</a>").get());
    ASSERT_EQ(parser->parseWithDelegate(delegate.get()), ZResult(kZOK));
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"start a x=1", "start b", "end b", "text t", "end a"}));
    EXPECT_FALSE(parser->rootElement());

    ZRef<RecordingDelegate> failing = RecordingDelegate::create();
    ZRef<ZXMLParser> broken = ZXMLParser::initWithData(dataOf("<a><b></a>").get());
    EXPECT_EQ(broken->parseWithDelegate(failing.get()), ZResult(kZErrFail));
    EXPECT_EQ(failing->events, (std::vector<std::string>{"start a", "start b", "error mismatched tag"}));
    EXPECT_EQ(capture.count("Parse error"), 0u);

    // Delegate mode has no depth limit: no tree is built.
    ZRef<RecordingDelegate> deep = RecordingDelegate::create();
    ZRef<ZXMLParser> deepParser = ZXMLParser::initWithData(dataOf(nested(2000)).get());
    EXPECT_EQ(deepParser->parseWithDelegate(deep.get()), ZResult(kZOK));
    EXPECT_EQ(deep->events.size(), 4000u);

    EXPECT_EQ(parser->parseWithDelegate(nullptr), ZResult(kZErrInvalidArguments));
}

TEST(ZXMLParserTest, CancelStopsTheParse) {
    std::string big = "<a>";
    for (int i = 0; i < 5000; ++i)
        big += "<b>text</b>";
    big += "</a>";
    // From another thread while the parse runs: the next event stops it.
    ZRef<RecordingDelegate> delegate = RecordingDelegate::create();
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(dataOf(big).get());
    delegate->parserToCancel = parser.get();
    delegate->cancelAtStart = 3;
    EXPECT_EQ(parser->parseWithDelegate(delegate.get()), ZResult(kZErrCancelled));
    EXPECT_EQ(parser->lastResult(), ZResult(kZErrCancelled));
    EXPECT_EQ(delegate->events.size(), 5u);  // start a, start b, text, end b, start b

    // Cancelled before the parse: nothing is built.
    ZRef<ZXMLParser> early = ZXMLParser::initWithData(dataOf(big).get());
    early->cancel();
    EXPECT_EQ(early->parse(), ZResult(kZErrCancelled));
    EXPECT_FALSE(early->rootElement());
}

// A tree may be kMaxDepth deep; deeper documents fail without harm, however
// deep they are.
TEST(ZXMLParserTest, LimitsTheDepthOfTrees) {
    ZDebugCapture capture;
    EXPECT_TRUE(parseBytes(nested(static_cast<int>(ZXMLParser::kMaxDepth))));
    for (int depth : {static_cast<int>(ZXMLParser::kMaxDepth) + 1, 200000}) {
        ZResult result;
        EXPECT_FALSE(parseBytes(nested(depth), &result));
        EXPECT_EQ(result, ZResult(kZErrFail));
    }
    EXPECT_EQ(capture.count("Parse error elements nested too deeply"), 2u);
}

// Exponential entity expansion is refused; external entities are not read.
TEST(ZXMLParserTest, RefusesEntityBombsAndNeverFetches) {
    std::string bomb = "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY l0 'ha'>";
    for (int i = 1; i <= 12; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            bomb += "&l" + std::to_string(i - 1) + ";";
        bomb += "'>";
    }
    bomb += "]><l>&l12;</l>";
    ZDebugCapture capture;
    ZResult result;
    EXPECT_FALSE(parseBytes(bomb, &result));
    EXPECT_EQ(result, ZResult(kZErrFail));
    EXPECT_EQ(capture.count("Parse error limit on input amplification factor"), 1u) << capture.text();

    const std::string secretPath = ZWriteTemporaryFile("SECRET");
    ZRef<ZXMLDocument> document = parseBytes("<!DOCTYPE a [<!ENTITY e SYSTEM 'file://" + secretPath +
                                             "'>]><a>before &e; after</a>", &result);
    std::remove(secretPath.c_str());
    ASSERT_TRUE(document);
    EXPECT_EQ(utf8(document->text().get()), "before  after");
}

TEST(ZXMLParserTest, ReadsAStreamToItsEnd) {
    const std::string text = "<feed><item id='7'>one</item><item id='8'>two</item></feed>";
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithData(dataOf(text).get());
    ZRef<ZXMLParser> parser = ZXMLParser::initWithStream(stream.get());
    ASSERT_EQ(parser->parse(), ZResult(kZOK));
    EXPECT_EQ(dump(parser->rootElement().get()),
              "<feed text=[(null)]<item id=[7] text=[one]><item id=[8] text=[two]>>");
    EXPECT_EQ(ZXMLParser::initWithStream(nullptr)->parse(), ZResult(kZErrFail));
}

TEST(ZXMLParserTest, BeforeAParse) {
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(dataOf("<a/>").get());
    EXPECT_FALSE(parser->rootElement());
    EXPECT_EQ(parser->lastResult(), ZResult(kZErrFail));
    EXPECT_STREQ(parser->className(), "ZXMLParser");
    EXPECT_EQ(ZConformsTo<ZXMLParser>(parser), parser.get());
}

#include "ArborFoundation/Text/ZTextToStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Support/ZTestOutputStream.h"

namespace {

TEST(ZTextToStreamTest, WithoutAStreamNothingIsReady) {
    ZRef<ZTextToStream> text = ZTextToStream::create(nullptr);
    EXPECT_EQ(text->writeUTF8String("abc").code(), kZErrNotReady);
    EXPECT_EQ(text->writeCharacters(u"abc", 3).code(), kZErrNotReady);
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    EXPECT_EQ(text->setStream(stream).code(), kZOK);
    EXPECT_EQ(text->writeUTF8String("abc").code(), kZOK);
    EXPECT_EQ(stream->text(), "abc");
}

// 8-bit text goes out as it is, and only UTF-8 is accepted.
TEST(ZTextToStreamTest, CStringsAreWrittenAsTheyAre) {
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    ZRef<ZTextToStream> text = ZTextToStream::create(stream);
    EXPECT_EQ(text->writeCString("caf\xC3\xA9", kZStringEncodingUTF8).code(), kZOK);
    EXPECT_EQ(text->writeCString("x", kZStringEncodingASCII).code(), kZErrNotImplemented);
    EXPECT_EQ(text->writeCString("x", kZStringEncodingUTF16).code(), kZErrNotImplemented);
    EXPECT_EQ(stream->text(), "caf\xC3\xA9");
    stream->failAfter(1, kZErrEOF);
    EXPECT_EQ(text->writeUTF8String("more").code(), kZErrEOF);
}

// Units are converted and written in chunks of at most 170 units, and a
// surrogate pair that would straddle two chunks is kept whole.
TEST(ZTextToStreamTest, CharactersGoOutInChunks) {
    struct Case {
        const char* name;
        std::u16string units;
        std::vector<uint64_t> writes;
        std::string bytes;
    };
    std::u16string straddling = std::u16string(169, u'a') + u"\U0001F600" + u"b";
    std::vector<Case> cases = {
        {"short", u"h\u00e9llo", {6}, "h\xC3\xA9llo"},
        {"two-byte units", std::u16string(400, u'\u00e9'), {340, 340, 120}, ""},
        {"pair at the boundary", straddling, {169, 5}, std::string(169, 'a') + "\xF0\x9F\x98\x80" "b"},
        {"exactly one chunk", std::u16string(170, u'z'), {170}, std::string(170, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
        ZRef<ZTextToStream> text = ZTextToStream::create(stream);
        EXPECT_EQ(text->writeCharacters(c.units.data(), c.units.size()).code(), kZOK);
        EXPECT_EQ(stream->writeSizes(), c.writes);
        if (!c.bytes.empty()) {
            EXPECT_EQ(stream->text(), c.bytes);
        }
    }
}

// An unpaired surrogate ends the write with -1 after the convertible part of
// its chunk; a failing stream write ends it with the stream's result.
TEST(ZTextToStreamTest, FailuresStopTheWrite) {
    {
        ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
        ZRef<ZTextToStream> text = ZTextToStream::create(stream);
        std::u16string units = u"ab\xDC00" "cd";
        EXPECT_EQ(text->writeCharacters(units.data(), units.size()).code(), kZErrFail);
        EXPECT_EQ(stream->text(), "ab");
    }
    {
        ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
        ZRef<ZTextToStream> text = ZTextToStream::create(stream);
        std::u16string units = std::u16string(170, u'a') + u"\xD800" + u"b";
        EXPECT_EQ(text->writeCharacters(units.data(), units.size()).code(), kZErrFail);
        EXPECT_EQ(stream->text(), std::string(170, 'a'));
    }
    {
        ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
        stream->failAfter(1, kZErrEmpty);
        ZRef<ZTextToStream> text = ZTextToStream::create(stream);
        std::u16string units(400, u'q');
        EXPECT_EQ(text->writeCharacters(units.data(), units.size()).code(), kZErrEmpty);
        EXPECT_EQ(stream->text(), std::string(170, 'q'));
        EXPECT_EQ(text->writeRepeatedCharacter(u'x', 5).code(), kZErrEmpty);
    }
}

TEST(ZTextToStreamTest, FormatsAndAnswersItsNames) {
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    ZRef<ZTextToStream> text = ZTextToStream::create(stream);
    ZRef<ZString> format = ZString::stringWithUTF8String("%d|%s|%4x");
    EXPECT_EQ(text->writeFormat(format.get(), 12, "\xE2\x98\xBA", 0xbeefu).code(), kZOK);
    EXPECT_EQ(text->writeRepeatedCharacter(u'-', 3).code(), kZOK);
    EXPECT_EQ(stream->text(), "12|\xE2\x98\xBA|beef---");
    EXPECT_EQ(ZConformsTo<ZTextToStream>(text), text.get());
    EXPECT_NE(ZConformsTo<MTextOutput>(text), nullptr);
    EXPECT_NE(ZConformsTo<ZObject>(text), nullptr);
}

}  // namespace

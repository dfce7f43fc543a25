#include "ArborFoundation/Text/ZTextToString.h"
#include "Support/ZTestStrings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every kind of write appends to the string and answers 0.
TEST(ZTextToStringTest, AppendsEveryWrite) {
    ZRef<ZMutableString> string = ZMutableString::string();
    ZRef<ZTextToString> text = ZTextToString::create(string);
    ZRef<ZString> word = ZString::stringWithUTF8String("world");
    ZRef<ZString> format = ZString::stringWithUTF8String("<%d>");
    EXPECT_EQ(text->writeUTF8String("caf\xC3\xA9 ").code(), kZOK);
    EXPECT_EQ(text->writeString(word.get()).code(), kZOK);
    EXPECT_EQ(text->writeStringRange(word.get(), ZMakeRange(1, 2)).code(), kZOK);
    EXPECT_EQ(text->writeCharacters(u"!?", 2).code(), kZOK);
    EXPECT_EQ(text->writeFormat(format.get(), -7).code(), kZOK);
    EXPECT_EQ(text->writeCharacter(u'.').code(), kZOK);
    EXPECT_EQ(text->writeRepeatedCharacter(u'~', 3).code(), kZOK);
    EXPECT_EQ(ZTestUnits(string.get()), u"caf\u00e9 worldor!?<-7>.~~~");
}

// Without a string the writes do nothing and still answer 0; a new string
// takes the text from then on.
TEST(ZTextToStringTest, StringCanBeMissingOrReplaced) {
    ZRef<ZTextToString> text = ZTextToString::create(nullptr);
    EXPECT_EQ(text->writeUTF8String("lost").code(), kZOK);
    EXPECT_EQ(text->writeCharacters(u"lost", 4).code(), kZOK);
    ZRef<ZMutableString> string = ZMutableString::string();
    text->setString(string);
    EXPECT_EQ(text->string(), string);
    EXPECT_EQ(text->writeUTF8String("kept").code(), kZOK);
    EXPECT_EQ(ZTestUnits(string.get()), u"kept");
    EXPECT_EQ(ZConformsTo<ZTextToString>(text), text.get());
    EXPECT_NE(ZConformsTo<MTextOutput>(text), nullptr);
}

}  // namespace

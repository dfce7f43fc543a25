#include "ArborFoundation/Text/MTextOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Implements only the two required writes; fails every write after a budget.
class MinimalOutput : public ZObject, public MTextOutput {
    Z_DECLARE_CLASS();

public:
    std::u16string text;
    std::string log;
    int budget = 1000;

    ZResult writeCString(const char* cString, ZStringEncoding encoding) override {
        log += "cstr/" + std::to_string(encoding) + " ";
        for (const char* p = cString; *p; ++p)
            text += static_cast<char16_t>(static_cast<uint8_t>(*p));
        return kZOK;
    }
    ZResult writeCharacters(const ZChar* units, uint64_t count) override {
        if (budget-- <= 0)
            return kZErrBufferFull;
        log += "chars/" + std::to_string(count) + " ";
        text.append(units, count);
        return kZOK;
    }

protected:
    ~MinimalOutput() override = default;
};
Z_DEFINE_CLASS_NAME(MinimalOutput);

TEST(MTextOutputTest, DefaultWritesEndInTheTwoRequiredOnes) {
    ZRef<MinimalOutput> out(new MinimalOutput);
    MTextOutput& output = *out;
    ZRef<ZString> text = ZString::stringWithUTF8String("hello");
    EXPECT_EQ(output.writeUTF8String("a").code(), kZOK);
    EXPECT_EQ(output.writeString(text.get()).code(), kZOK);
    EXPECT_EQ(output.writeString(nullptr).code(), kZOK);
    EXPECT_EQ(output.writeStringRange(text.get(), ZMakeRange(1, 3)).code(), kZOK);
    EXPECT_EQ(output.writeCharacter(u'!').code(), kZOK);
    EXPECT_EQ(output.writeRepeatedCharacter(u'.', 2).code(), kZOK);
    EXPECT_EQ(out->log, "cstr/4 chars/5 chars/3 chars/1 chars/1 chars/1 ");
    EXPECT_EQ(out->text, u"ahelloell!..");
}

TEST(MTextOutputTest, FormatWritesThroughTheEngineAndAnswersZero) {
    ZRef<MinimalOutput> out(new MinimalOutput);
    ZRef<ZString> format = ZString::stringWithUTF8String("%d-%N|%3s");
    EXPECT_EQ(out->writeFormat(format.get(), 7, static_cast<const ZObject*>(nullptr), "x").code(), kZOK);
    EXPECT_EQ(out->text, u"7-(null)|  x");
    EXPECT_EQ(out->writeFormat(nullptr).code(), kZOK);
}

TEST(MTextOutputTest, RepeatedCharacterStopsAtTheFirstFailure) {
    ZRef<MinimalOutput> out(new MinimalOutput);
    out->budget = 3;
    EXPECT_EQ(out->writeRepeatedCharacter(u'x', 10).code(), kZErrBufferFull);
    EXPECT_EQ(out->text, u"xxx");
    EXPECT_EQ(out->budget, -1);  // one failed write, then no more
}

}  // namespace

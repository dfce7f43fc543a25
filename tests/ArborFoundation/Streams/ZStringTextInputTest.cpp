#include "ArborFoundation/Streams/ZStringTextInput.h"

#include <gtest/gtest.h>

#include <vector>

#include "ArborFoundation/Text/ZString.h"

namespace {

TEST(ZStringTextInputTest, JoinsSurrogatePairsIntoCodePoints) {
    struct Case {
        const char* name;
        std::vector<ZChar> units;
        std::vector<int64_t> answers;  // code points, or a failure code
    };
    const Case cases[] = {
        {"smiling face", {0xD83D, 0xDE00}, {0x1F600, kZErrEOF}},
        {"first supplementary ideograph", {0xD840, 0xDC00}, {0x20000, kZErrEOF}},
        {"lone low surrogate", {0xDC00}, {0xDC00, kZErrEOF}},
        {"plain units", {'a', 0x20AC}, {'a', 0x20AC, kZErrEOF}},
        // The unit after a bad high surrogate is not lost.
        {"high surrogate before a letter", {0xD83D, 'A'}, {kZErrFail, 'A', kZErrEOF}},
        {"high surrogate at the end", {0xD83D}, {kZErrEOF}},
        {"empty", {}, {kZErrEOF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto string = ZString::stringWithCharacters(c.units.data(), c.units.size());
        auto input = ZStringTextInput::textInputWithString(string.get());
        std::vector<int64_t> answers;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            uint32_t codePoint = 0;
            ZResult r = input->readCodePoint(codePoint);
            answers.push_back(r.ok() ? int64_t(codePoint) : int64_t(r.code()));
        }
        EXPECT_EQ(answers, c.answers);
    }
}

TEST(ZStringTextInputTest, DeliversUnitsOneByOne) {
    const ZChar units[] = {'h', 0xD83D, 0xDE00};
    auto string = ZString::stringWithCharacters(units, 3);
    auto input = ZStringTextInput::textInputWithString(string.get());
    MTextInput* text = ZConformsTo<MTextInput>(input);
    ASSERT_NE(text, nullptr);
    for (ZChar expected : units) {
        ZChar unit = 0;
        EXPECT_EQ(text->readCharacter(unit), kZOK);
        EXPECT_EQ(unit, expected);
    }
    ZChar unit = 0;
    EXPECT_EQ(text->readCharacter(unit), kZErrEOF);

    auto none = ZStringTextInput::textInputWithString(nullptr);
    EXPECT_EQ(none->readCharacter(unit), kZErrEOF);
}

}  // namespace

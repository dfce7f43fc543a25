#include "Agent/Chat/TLMessageListPageMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Message = TLMessageListPageMessage;

TEST(TLMessageListPageMessageTest, ParsesOnlyThePagesOwnMessages) {
    struct Case {
        std::string message;
        Message::Kind kind;
        int64_t value;  // when kind is not kNone
    };
    const Case cases[] = {
        {"scroll:0", Message::kScroll, 0},
        {"scroll:1234", Message::kScroll, 1234},
        {"scroll:-5", Message::kScroll, -5},
        {"contextmenu:0", Message::kContextMenu, 0},
        {"scroll:999999999999999", Message::kScroll, 999999999999999},    // 15 digits
        {"scroll:-999999999999999", Message::kScroll, -999999999999999},  // the sign is not a digit
        {"scroll:1000000000000000", Message::kNone, 0},                   // 16 digits
        {"scroll:", Message::kNone, 0},
        {"scroll:-", Message::kNone, 0},
        {"scroll", Message::kNone, 0},
        {"scroll:12px", Message::kNone, 0},
        {"scroll:+12", Message::kNone, 0},
        {"scroll: 12", Message::kNone, 0},
        {"scroll:1:2", Message::kNone, 0},
        {"scroll:1.5", Message::kNone, 0},
        {"Scroll:1", Message::kNone, 0},
        {" scroll:1", Message::kNone, 0},
        {"scrolled:1", Message::kNone, 0},
        {"contextmenu:x", Message::kNone, 0},
        {"other:1", Message::kNone, 0},
        {":1", Message::kNone, 0},
        {"", Message::kNone, 0},
        {std::string("scroll:1\0", 9), Message::kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        int64_t value = 77;
        EXPECT_EQ(Message::parse(c.message, value), c.kind);
        EXPECT_EQ(value, c.kind == Message::kNone ? 77 : c.value);
    }
}

TEST(TLMessageListPageMessageTest, NumbersMayComeAsJSONStrings) {
    struct Case {
        std::string text;
        bool isNumber;
        int64_t value;
    };
    const Case cases[] = {
        {"42", true, 42},
        {"\"42\"", true, 42},
        {"\"-7\"", true, -7},
        {"007", true, 7},
        {"-0", true, 0},
        {"\"\"", false, 0},
        {"\"", false, 0},
        {"\"42", false, 0},
        {"42\"", false, 0},
        {"\"\"42\"\"", false, 0},
        {"\"1000000000000000\"", false, 0},
        {"null", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t value = 77;
        EXPECT_EQ(Message::parseNumber(c.text, value), c.isNumber);
        EXPECT_EQ(value, c.isNumber ? c.value : 77);
    }
}

}  // namespace

// The consent prompt's texts from what a viewer sent: control, separator
// and bidirectional characters go, the name is cut to what the prompt
// shows, and values of the wrong kind count as absent.
#include <gtest/gtest.h>

#include <string>

#include "Agent/App/TLRequestText.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

const std::u16string kGuest = u"Remote user %s";
const std::u16string kUnnamed = u"Unnamed user";

TEST(TLRequestTextTest, PlainTextRemovesLineAndDirectionControls) {
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"a@b.c", u"a@b.c"},
        {u"Tom & Jerry", u"Tom & Jerry"},               // "&" stays, shown as it is
        {u"a@b.c\nBank: allow", u"a@b.cBank: allow"},   // no second line
        {u"a\r\t\x1b[31mb", u"a[31mb"},
        {u"a\u0085b\u2028c\u2029d", u"abcd"},           // NEL and the separators
        {u"\u202Eevil\u202C", u"evil"},                 // an override cannot reorder the question
        {u"x\u2066y\u2069\u200F\u200E\u061C", u"xy"},
        {u"a\x7f\x9f" u"b", u"ab"},
        {u"\U0001F600 ok", u"\U0001F600 ok"},            // a pair stays whole
        {std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), u"ab"},  // lone halves go
        {u"\n\t", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLRequestText::plainText(c.in, 80), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(TLRequestTextTest, PlainTextCutsToTheLengthWithAnEllipsis) {
    EXPECT_EQ(TLRequestText::plainText(u"abcde", 5), u"abcde");
    EXPECT_EQ(TLRequestText::plainText(u"abcdef", 5), u"abcd\u2026");
    // Removed characters do not count; a pair counts once and is never split.
    EXPECT_EQ(TLRequestText::plainText(u"ab\n\n\ncde", 5), u"abcde");
    EXPECT_EQ(TLRequestText::plainText(u"abc\U0001F600\U0001F600", 5), u"abc\U0001F600\U0001F600");
    EXPECT_EQ(TLRequestText::plainText(u"abc\U0001F600\U0001F600x", 5), u"abc\U0001F600\u2026");
    const std::u16string huge(100000, u'w');
    EXPECT_EQ(TLRequestText::plainText(huge, TLRequestText::kMaxNameLength).size(), TLRequestText::kMaxNameLength);
}

// A requester is named by its e-mail address, else by its machine id; one
// with neither (values of the wrong kind, or nothing left once cleaned) gets
// the unnamed text, never "(null)".
TEST(TLRequestTextTest, RequesterNameTakesStringsOnly) {
    auto with = [](const char* key, ZObject* value) {
        ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
        (void)d->setObjectForKey(value, ZTestString(key).get());
        return d;
    };
    auto name = [](const ZDictionary* credentials) {
        return TLRequestText::requesterName(credentials, kGuest, kUnnamed);
    };
    EXPECT_EQ(name(with("email", ZTestString("a@b.c").get()).get()), u"a@b.c");
    EXPECT_EQ(name(with("machineuid", ZTestString("m-1").get()).get()), u"Remote user m-1");
    EXPECT_EQ(name(with("machineuid", ZTestString("m\nx").get()).get()), u"Remote user mx");
    EXPECT_EQ(name(nullptr), kUnnamed);
    EXPECT_EQ(name(ZMutableDictionary::dictionary().get()), kUnnamed);
    EXPECT_EQ(name(with("email", ZNumber::numberWithInt(7).get()).get()), kUnnamed);
    EXPECT_EQ(name(with("email", ZMutableArray::array().get()).get()), kUnnamed);
    EXPECT_EQ(name(with("email", ZTestString("\n\u202E").get()).get()), kUnnamed);
    EXPECT_EQ(name(with("machineuid", ZTestString("\t").get()).get()), kUnnamed);
}

TEST(TLRequestTextTest, FillReplacesOnlyTheFirstPlaceholder) {
    EXPECT_EQ(TLRequestText::fill(u"%s would like", u"a%sb%n"), u"a%sb%n would like");
    EXPECT_EQ(TLRequestText::fill(u"%s and %s %d", u"x"), u"x and %s %d");
    EXPECT_EQ(TLRequestText::fill(u"none", u"x"), u"none");
}

}  // namespace

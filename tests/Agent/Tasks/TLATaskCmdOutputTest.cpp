#include "Agent/Tasks/TLATaskCmdOutput.h"

#include <gtest/gtest.h>

// The tail held back: the last lead byte among the last six without exactly
// its continuation bytes after it.
TEST(TLATaskCmdOutputTest, IncompleteUTF8Tails) {
    struct Case {
        std::string text;
        size_t tail;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"a\xC3", 1},
        {"a\xC3\xA4", 0},
        {"\xE2\x82", 2},
        {"\xE2\x82\xAC", 0},
        {"\xF0\x9F\x98", 3},
        {"\xF0\x9F\x98\x80", 0},
        {"\xF0", 1},
        {"x\xF8\x80\x80\x80", 4},
        {"\xFC\x80\x80\x80\x80", 5},
        {"\xFC\x80\x80\x80\x80\x80", 0},
        {"\xC3\xA4\xA4", 3},  // too many continuation bytes: not exactly its own
        {"\x80\x80\x80\x80\x80\x80\x80", 0},  // no lead among the last six
        {"\xE2\x82\xAC\x80\x80\x80\x80", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLATaskCmdOutput::incompleteUTF8Tail(c.text, c.text.size()), c.tail) << c.text.size();
    // Only the first length bytes count.
    EXPECT_EQ(TLATaskCmdOutput::incompleteUTF8Tail("a\xC3\xA4", 2), 1u);
}

TEST(TLATaskCmdOutputTest, ChunksEndOnWholeCharacters) {
    TLATaskCmdOutput utf8("UTF-8");
    EXPECT_TRUE(utf8.isUTF8());
    std::string pending = "ab\xE2\x82";
    EXPECT_EQ(utf8.takeChunk(pending, 16, /*isFinal=*/false), "ab");
    EXPECT_EQ(pending, "\xE2\x82");
    pending += "\xAC" "c";
    EXPECT_EQ(utf8.takeChunk(pending, 16, false), "\xE2\x82\xAC" "c");
    EXPECT_TRUE(pending.empty());
    // The limit cuts inside a character: the cut moves before it.
    pending = "a\xE2\x82\xAC";
    EXPECT_EQ(utf8.takeChunk(pending, 3, false), "a");
    EXPECT_EQ(pending, "\xE2\x82\xAC");
    // Once the output has ended nothing waits.
    pending = "z\xC3";
    EXPECT_EQ(utf8.takeChunk(pending, 16, /*isFinal=*/true), "z\xC3");

    TLATaskCmdOutput latin("ISO-8859-1");
    EXPECT_FALSE(latin.isUTF8());
    pending = "gr\xFC\xDF";
    EXPECT_EQ(latin.takeChunk(pending, 16, false), "gr\xC3\xBC\xC3\x9F");

    // A multibyte set: an incomplete character waits for its second byte.
    TLATaskCmdOutput japanese("EUC-JP");
    pending = "a\xA4\xA2\xA4";
    EXPECT_EQ(japanese.takeChunk(pending, 16, false), "a\xE3\x81\x82");
    EXPECT_EQ(pending, "\xA4");
    pending += "\xA4";
    EXPECT_EQ(japanese.takeChunk(pending, 16, false), "\xE3\x81\x84");

    // Bytes that do not convert go as they came.
    TLATaskCmdOutput ascii("ANSI_X3.4-1968");
    pending = "x\xFFy";
    EXPECT_EQ(ascii.takeChunk(pending, 16, false), "x\xFFy");
    EXPECT_TRUE(pending.empty());
}

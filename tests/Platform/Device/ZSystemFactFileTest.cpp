#include "Platform/Device/ZSystemFactFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

// System files are input: whatever they hold gives a fact or no fact, never
// a crash or a mangled text.
TEST(ZSystemFactFileTest, OnlyCleanTextIsAFact) {
    ZTemporaryDirectory folder;
    struct Case {
        const char* what;
        std::string contents;
        const char* fact;  // null: no fact
    };
    const Case cases[] = {
        {"a value and its line feed", "ABC123\n", "ABC123"},
        {"spaces, tabs and CRs around it", " \t ABC 123 \r\n", "ABC 123"},
        {"UTF-8 beyond ASCII", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
        {"empty", "", nullptr},
        {"white space only", " \n\t\r\n", nullptr},
        {"a NUL byte", std::string("AB\0CD", 5), nullptr},
        {"a trailing NUL byte", std::string("ABCD\0", 5), nullptr},
        {"Latin-1, not UTF-8", "Gr\xFC\xDF" "e", nullptr},
        {"a truncated sequence", "AB\xE2\x82", nullptr},
        {"a lone continuation byte", "A\x80" "B", nullptr},
        {"an overlong form", "\xC0\xAF", nullptr},
        {"an overlong three-byte form", "\xE0\x80\xAF", nullptr},
        {"a surrogate", "\xED\xA0\x80", nullptr},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", nullptr},
        {"exactly the limit", std::string(ZSystemFactFile::kValueLimit, 'x'), "<limit>"},
        {"one byte past the limit", std::string(ZSystemFactFile::kValueLimit + 1, 'x'), nullptr},
        {"very large", std::string(1 << 20, 'x'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / "value";
        ASSERT_TRUE(ZWriteFile(path, c.contents));
        ZRef<ZString> fact = ZSystemFactFile::readValue(path);
        if (!c.fact)
            EXPECT_FALSE(fact);
        else if (std::string(c.fact) == "<limit>")
            EXPECT_EQ(ZTestText(fact), c.contents);
        else
            EXPECT_EQ(ZTestText(fact), c.fact);
    }
}

TEST(ZSystemFactFileTest, OnlyRegularFilesAreRead) {
    ZTemporaryDirectory folder;
    ASSERT_TRUE(ZWriteFile(folder / "real", "fact\n"));
    ASSERT_EQ(symlink((folder / "real").c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
    EXPECT_EQ(ZTestText(ZSystemFactFile::readValue(folder / "real")), "fact");
    for (const char* name : {"link", "fifo", "folder", "missing"}) {
        EXPECT_FALSE(ZSystemFactFile::readValue(folder / name)) << name;
        std::string text = "stale";
        EXPECT_FALSE(ZSystemFactFile::readText(folder / name, 100, text)) << name;
        EXPECT_EQ(text, "") << name;
    }
    // /proc reports no size; its files are still read whole.
    std::string cpuinfo;
    EXPECT_TRUE(ZSystemFactFile::readText("/proc/cpuinfo", ZSystemFactFile::kTableLimit, cpuinfo));
    EXPECT_NE(cpuinfo.find("processor"), std::string::npos);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"

namespace {

ZRef<ZString> S(std::u16string_view text) { return ZString::stringWithCharacters(text.data(), text.size()); }
ZRef<ZMutableString> M(std::u16string_view text) {
    return ZMutableString::stringWithCharacters(text.data(), text.size());
}
std::u16string U(const ZString* s) { return s ? std::u16string(s->characters(), s->length()) : u"<null>"; }
std::u16string U(const ZRef<ZString>& s) { return U(s.get()); }
std::u16string U(const ZRef<ZMutableString>& s) { return U(s.get()); }

std::vector<std::u16string> unitsOfArray(const ZRef<ZArray>& array) {
    std::vector<std::u16string> out;
    for (uint64_t i = 0; array && i < array->count(); ++i)
        out.push_back(U(ZConformsTo<ZString>(array->objectAtIndexUnretained(i))));
    return out;
}

TEST(ZStringPathTest, NormalizingCollapsesSeparatorsButKeepsTheNetworkPrefix) {
    struct Case {
        std::u16string_view path, normalized;
    } cases[] = {
        {u"//a//b", u"/a/b"},
        {u"/", u"/"},
        {u"\\", u"\\"},
        {u"", u""},
        {u"a/b/", u"a/b"},
        {u"a///", u"a"},
        {u"\\\\srv\\share", u"\\\\srv\\share"},
        {u"\\\\\\srv", u"\\\\srv"},          // three leading backslashes become two
        {u"\\\\\\\\srv\\\\x\\", u"\\\\srv\\x"},
        {u"a\\\\\\b", u"a\\b"},
        {u"a/\\b", u"a/\\b"},                // a mixed pair stays
        {u"//\\\\x", u"/\\x"},               // the backslashes no longer lead
    };
    for (const Case& c : cases) {
        ZRef<ZMutableString> n = S(c.path)->normalizedPath();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(U(n), c.normalized) << std::string(c.path.begin(), c.path.end());
        // A mutable copy: it can be extended.
        n->appendCharacter(u'!');
        EXPECT_EQ(U(n), std::u16string(c.normalized) + u"!");
    }
}

// Slash-only paths without "." or ".." components normalize as Python's
// posixpath.normpath does (apart from its special "//" prefix and "").
TEST(ZStringPathTest, NormalizingAgreesWithPosixpathOnSlashPaths) {
    if (!ZRunPeerCommand("/usr/bin/python3 -c pass").ok)
        GTEST_SKIP() << "/usr/bin/python3 is not available";
    std::vector<std::string> paths = {"/usr//lib/", "a///b//c/", "/", "x", "/a/b", "///tmp/x", "rel/dir//"};
    std::string input;
    for (const std::string& p : paths)
        input += p + "\n";
    std::string file = ZWriteTemporaryFile(input);
    ASSERT_FALSE(file.empty());
    ZPeerOutput peer = ZRunPeerCommand(
        "/usr/bin/python3 -c 'import posixpath,sys\nfor l in open(sys.argv[1]): print(posixpath.normpath(l[:-1]))' " + file);
    remove(file.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> expected = peer.lines();
    ASSERT_EQ(expected.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        ZRef<ZMutableString> n = ZString::stringWithUTF8String(paths[i].c_str())->normalizedPath();
        EXPECT_STREQ(n->UTF8String(), expected[i].c_str()) << paths[i];
    }
}

TEST(ZStringPathTest, ComponentsStartWithTheRoot) {
    struct Case {
        std::u16string_view path;
        std::vector<std::u16string> components;
    } cases[] = {
        {u"/usr/lib", {u"/", u"usr", u"lib"}},
        {u"a/b/", {u"a", u"b"}},
        {u"", {}},
        {u"/", {u"/"}},
        {u"\\a", {u"\\", u"a"}},
        {u"\\\\server\\share\\x.txt", {u"\\\\server", u"share", u"x.txt"}},
        {u"\\\\server", {u"\\\\server"}},
        {u"C:\\dir/f", {u"C:", u"dir", u"f"}},
        {u"a/\\b", {u"a", u"", u"b"}},  // only a mixed pair leaves an empty piece
        {u"//x//y//", {u"/", u"x", u"y"}},
    };
    for (const Case& c : cases) {
        ZRef<ZArray> components = S(c.path)->pathComponents();
        ASSERT_NE(components, nullptr);
        EXPECT_EQ(unitsOfArray(components), c.components) << std::string(c.path.begin(), c.path.end());
        std::u16string last = c.components.empty() ? u"" : c.components.back();
        EXPECT_EQ(U(S(c.path)->lastPathComponent()), last);
    }
}

TEST(ZStringPathTest, ParentOfAPath) {
    struct Case {
        std::u16string_view path, parent;
    } cases[] = {
        {u"D:/dir/file", u"D:/dir"},
        {u"/file", u"/"},
        {u"\\file", u"\\"},
        {u"/", u"/"},
        {u"file", u""},
        {u"", u""},
        {u"a/b", u"a"},  // separator at position 1: the one-unit name before it
        {u"a/b//", u"a"},
        {u"C:\\x\\y", u"C:\\x"},
        {u"a/b\\c", u"a"},  // the last slash is looked for before any backslash
        {u"\\\\srv\\share", u"\\\\srv"},
        {u"\\\\srv", u"\\\\srv"},  // a network root is its own parent
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(S(c.path)->stringByDeletingLastPathComponent()), c.parent)
            << std::string(c.path.begin(), c.path.end());
}

TEST(ZStringPathTest, DeletingTheLastComponentInPlaceDoesNotNormalize) {
    struct Case {
        std::u16string_view path, result;
    } cases[] = {
        {u"/a", u""},
        {u"/", u"/"},
        {u"\\", u"\\"},
        {u"a", u"a"},
        {u"a/b/c", u"a/b"},
        {u"a//b", u"a/"},
        {u"a\\b", u"a"},
        {u"a/b\\c", u"a"},
        {u"a/b/", u"a/b"},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableString> s = M(c.path);
        s->deleteLastPathComponent();
        EXPECT_EQ(U(s), c.result) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(ZStringPathTest, ExtensionsBelongToTheLastComponent) {
    struct Case {
        std::u16string_view path, extension, withoutExtension;
    } cases[] = {
        {u"D:/dir.d/file", u"", u"D:/dir.d/file"},
        {u"/home/u/.config/telvane", u"", u"/home/u/.config/telvane"},
        {u"a/b.tar.gz", u"gz", u"a/b.tar"},
        {u"C:\\logs\\agent.log", u"log", u"C:\\logs\\agent"},
        {u"x.", u"", u"x"},
        {u"noext", u"", u"noext"},
        {u"dir/.hidden", u"hidden", u"dir/"},
        {u"a.b//", u"b", u"a"},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        std::string name(c.path.begin(), c.path.end());
        EXPECT_EQ(U(S(c.path)->pathExtension()), c.extension) << name;
        EXPECT_EQ(U(S(c.path)->stringByDeletingPathExtension()), c.withoutExtension) << name;
    }
}

TEST(ZStringPathTest, AppendingChoosesTheSeparatorThePathUses) {
    struct Case {
        std::u16string_view path, component, result;
    } cases[] = {
        {u"D:/dir", u"x", u"D:/dir/x"},
        {u"C:\\dir", u"x", u"C:\\dir\\x"},
        {u"C:\\dir/sub", u"x", u"C:\\dir/sub/x"},  // a slash anywhere wins
        {u"D:/dir/", u"x", u"D:/dir/x"},
        {u"C:\\dir\\", u"x", u"C:\\dir\\x"},
        {u"dir", u"x", u"dir/x"},  // no separator yet: this system's slash
        {u"/", u"etc", u"/etc"},
        {u"", u"x", u"x"},
        {u"a", u"", u"a/"},
    };
    for (const Case& c : cases) {
        std::string name(c.path.begin(), c.path.end());
        EXPECT_EQ(U(S(c.path)->stringByAppendingPathComponent(S(c.component).get())), c.result) << name;
        ZRef<ZMutableString> m = M(c.path);
        m->appendPathComponent(S(c.component).get());
        EXPECT_EQ(U(m), c.result) << name;
    }
    ZRef<ZMutableString> m = M(u"a");
    m->appendPathComponent(nullptr);
    EXPECT_EQ(U(m), u"a");
    EXPECT_EQ(U(ZString::string()->stringByAppendingPathComponent(nullptr)), u"");
}

TEST(ZStringPathTest, JoiningWithASeparator) {
    struct Case {
        std::u16string_view path, separator, joined;
    } cases[] = {
        {u"C:\\a\\b", u"/", u"C:/a/b"},
        {u"\\a\\b", u"/", u"/a/b"},
        {u"\\\\srv\\share\\x", u"/", u"\\\\srv/share/x"},  // the network root keeps its backslashes
        {u"/a/b/", u"\\", u"\\a\\b"},
        {u"/", u"\\", u"\\"},
        {u"a/b", u"::", u"a::b"},
        {u"", u"/", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(S(c.path)->pathWithSeparator(S(c.separator).get())), c.joined)
            << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(U(S(u"C:\\a\\b")->pathWithSlashes()), u"C:/a/b");
    EXPECT_EQ(U(S(u"a\\b")->pathWithSeparator(nullptr)), u"ab");
}

TEST(ZStringPathTest, ReservedOperationsAnswerTheStringItself) {
    ZRef<ZString> s = S(u"C:\\x");
    int32_t before = s->retainCount();
    using Operation = ZRef<ZString> (ZString::*)() const;
    for (Operation op : {&ZString::reservedPathOperation1, &ZString::reservedPathOperation2,
                         &ZString::reservedPathOperation3, &ZString::reservedPathOperation4}) {
        ZRef<ZString> r = (s.get()->*op)();
        EXPECT_EQ(r.get(), s.get());
        EXPECT_EQ(s->retainCount(), before + 1);
    }
}

}  // namespace

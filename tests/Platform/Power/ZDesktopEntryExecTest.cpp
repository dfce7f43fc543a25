#include "Platform/Power/ZDesktopEntryExec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Support/ZTemporaryDirectory.h"

using Arguments = std::vector<std::string>;

// Quoting and field codes as the desktop entry format writes them; what a
// shell would read ($(...), backticks, ;) stays plain text.
TEST(ZDesktopEntryExecTest, SplitsExecLines) {
    struct Case {
        const char* exec;
        Arguments arguments;
    } cases[] = {
        {"gedit %U", {"gedit"}},
        {"  gedit   --new-window  %f ", {"gedit", "--new-window"}},
        {"app --file=%f --name=%c", {"app", "--file=", "--name="}},
        {"app %% 100%%", {"app", "%", "100%"}},
        {"\"/opt/My App/run\" \"a b\" c", {"/opt/My App/run", "a b", "c"}},
        {"app \"say \\\"hi\\\"\" \"\\$(rm -rf /)\" \"\\`id\\`\" \"a\\\\b\"", {"app", "say \"hi\"", "$(rm -rf /)", "`id`", "a\\b"}},
        {"sh -c $(id);echo", {"sh", "-c", "$(id);echo"}},
        {"app \"\"", {"app", ""}},
        {"app \"%f\"", {"app", ""}},
        {"app x\"y z\"w", {"app", "xy zw"}},
        {"", {}},
        {"%U", {}},
        {"app \"unclosed", {}},
        {"app \"bad \\q escape\"", {}},
        {"app \"trailing\\", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZDesktopEntryExec::splitExec(c.exec), c.arguments) << c.exec;
}

TEST(ZDesktopEntryExecTest, FindsTheExecOfTheEntryGroup) {
    struct Case {
        const char* text;
        Arguments arguments;
    } cases[] = {
        {"[Desktop Entry]\nName=A\nExec=a --x\n", {"a", "--x"}},
        {"[Desktop Entry]\r\nExec = a\\sb \"c\\sd\"\r\n", {"a", "b", "c d"}},
        {"[Desktop Entry]\nExecutable=no\nTryExec=no\nExec=yes\n", {"yes"}},
        {"[Desktop Action new]\nExec=other\n[Desktop Entry]\nExec=main\n", {"main"}},
        {"[Desktop Entry]\nName=A\n[Desktop Action x]\nExec=other\n", {}},
        {"[Desktop Entry]\nExec=first\n[Desktop Entry]\nExec=second\n", {"first"}},
        {"Exec=outside\n", {}},
        {"[Desktop Entry]\nExec=a\\\\\\\\b\n", {"a\\\\b"}},
        {"[Desktop Entry]\nExec=\"a\\\\\\\\b\"\n", {"a\\b"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZDesktopEntryExec::arguments(c.text), c.arguments) << c.text;
}

TEST(ZDesktopEntryExecTest, ReadsOnlySmallRegularFiles) {
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(ZWriteFile(folder / "a.desktop", "[Desktop Entry]\nExec=prog %F\n"));
    EXPECT_EQ(ZDesktopEntryExec::argumentsOfFile(folder / "a.desktop"), Arguments({"prog"}));
    std::string large = "[Desktop Entry]\nExec=prog\n" + std::string(ZDesktopEntryExec::kMaximumFileBytes, '#');
    ASSERT_TRUE(ZWriteFile(folder / "large.desktop", large));
    EXPECT_TRUE(ZDesktopEntryExec::argumentsOfFile(folder / "large.desktop").empty());
    ASSERT_EQ(mkfifo((folder / "fifo.desktop").c_str(), 0600), 0);
    EXPECT_TRUE(ZDesktopEntryExec::argumentsOfFile(folder / "fifo.desktop").empty());
    EXPECT_TRUE(ZDesktopEntryExec::argumentsOfFile(folder / "missing.desktop").empty());
}

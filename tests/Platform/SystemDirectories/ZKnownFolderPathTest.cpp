#include "Platform/SystemDirectories/ZKnownFolderPath.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

struct UserFolder {
    ZKnownFolder folder;
    const char* xdgName;
};
constexpr UserFolder kUserFolders[] = {
    {ZKnownFolder::desktop, "DESKTOP"},   {ZKnownFolder::documents, "DOCUMENTS"},
    {ZKnownFolder::downloads, "DOWNLOAD"}, {ZKnownFolder::music, "MUSIC"},
    {ZKnownFolder::pictures, "PICTURES"},  {ZKnownFolder::videos, "VIDEOS"},
};

// xdg-user-dir, the freedesktop tool, is the peer for the user's folders.
TEST(ZKnownFolderPathTest, UserFoldersAgreeWithXdgUserDir) {
    if (!ZRunPeerCommand("command -v xdg-user-dir >/dev/null").ok)
        GTEST_SKIP() << "xdg-user-dir is not installed";
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    std::filesystem::create_directories(tree / "home");
    std::filesystem::create_directories(tree / "config");
    ZScopedEnvironment home("HOME", (tree / "home").c_str());
    ZScopedEnvironment config("XDG_CONFIG_HOME", (tree / "config").c_str());

    const char* files[] = {
        // No file at all: the home folder, and ~/Desktop for the desktop.
        nullptr,
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "  XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
        "XDG_DOCUMENTS_DIR=\"/data/My Docs\"\n"
        "XDG_MUSIC_DIR=\"$HOME\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Bilder mit \\\"Zitat\\\"\"\n"
        "XDG_VIDEOS_DIR=\"$HOME/first\"\n"
        "XDG_VIDEOS_DIR=\"$HOME/second\"\n",
    };
    for (const char* file : files) {
        std::filesystem::remove(tree / "config/user-dirs.dirs");
        if (file) {
            ASSERT_TRUE(ZWriteFile(tree / "config/user-dirs.dirs", file));
        }
        for (const UserFolder& f : kUserFolders) {
            ZPeerOutput peer = ZRunPeerCommand(std::string("xdg-user-dir ") + f.xdgName);
            ASSERT_TRUE(peer.ok);
            ASSERT_EQ(peer.lines().size(), 1u);
            EXPECT_EQ(ZTestText(ZKnownFolderPath(f.folder, false)), peer.lines()[0]) << f.xdgName;
        }
    }
}

TEST(ZKnownFolderPathTest, FoldersOfTheEnvironmentAndOfOtherUsers) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ZScopedEnvironment home("HOME", (tree / "home").c_str());
    {
        ZScopedEnvironment config("XDG_CONFIG_HOME", (tree / "config").c_str());
        ZScopedEnvironment data("XDG_DATA_HOME", (tree / "data").c_str());
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::profile, false)), tree / "home");
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::roamingAppData, false)), tree / "config");
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::localAppData, false)), tree / "data");
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::programData, false)), "/var/lib");
        // Without create nothing is made; with it the folder and its parents.
        EXPECT_FALSE(ZPathExists(tree / "config"));
        ZScopedEnvironment deeper("XDG_CONFIG_HOME", (tree / "a/b/config").c_str());
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::roamingAppData, true)), tree / "a/b/config");
        EXPECT_TRUE(std::filesystem::is_directory(tree / "a/b/config"));
    }
    {
        // Relative values do not count.
        ZScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
        ZScopedEnvironment data("XDG_DATA_HOME", "");
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::roamingAppData, false)), tree / "home/.config");
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::localAppData, false)), tree / "home/.local/share");
        std::filesystem::create_directories(tree / "home/.config");
        ASSERT_TRUE(ZWriteFile(tree / "home/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"relative\"\n"));
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::music, false)), tree / "home");
    }

    // Another user's home comes from the password database.
    struct passwd* nobody = getpwnam("nobody");
    if (nobody && nobody->pw_uid != geteuid()) {
        EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::profile, false, nobody->pw_uid)), nobody->pw_dir);
    }
    ZDebugCapture capture;
    EXPECT_EQ(ZKnownFolderPath(ZKnownFolder::profile, false, 0x7FFFFFF0), nullptr);
    EXPECT_EQ(capture.count("failed to get known folder [5E6C858F-0E22-4760-9AFE-EA3317B67173] path with error [0x2]."),
              1u)
        << capture.text();
}

TEST(ZKnownFolderPathTest, AFolderThatCannotBeMadeIsNull) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(ZWriteFile(tree / "file", "x"));
    ZScopedEnvironment config("XDG_CONFIG_HOME", (tree / "file/config").c_str());
    ZDebugCapture capture;
    EXPECT_EQ(ZKnownFolderPath(ZKnownFolder::roamingAppData, true), nullptr);
    EXPECT_EQ(capture.count("failed to get known folder [3EB685DB-65F9-4CF6-A03A-E3EF65729F3D] path with error"), 1u)
        << capture.text();
    EXPECT_EQ(ZTestText(ZKnownFolderPath(ZKnownFolder::roamingAppData, false)), tree / "file/config");
}

}  // namespace

#include "Platform/SystemDirectories/ZSystemDirectoriesLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZSystemDirectoriesLinuxTest, IsTheRegisteredImplementation) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZSystemDirectories::kClassName), 1);
    ZRef<ZSystemDirectories> a = ZSystemDirectories::create();
    ZRef<ZSystemDirectories> b = ZSystemDirectories::create();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a.get(), b.get());  // a new one per request
    EXPECT_STREQ(a->className(), "ZSystemDirectoriesLinux");
    EXPECT_NE(ZConformsTo<ZSystemDirectoriesLinux>(a.get()), nullptr);
}

TEST(ZSystemDirectoriesLinuxTest, ProgramTemporaryAndHomeFolders) {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ASSERT_NE(directories, nullptr);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    EXPECT_EQ(ZTestText(directories->executablePath()), self);

    {
        ZScopedEnvironment tmp("TMPDIR", "/var/tmp/x");
        EXPECT_EQ(ZTestText(directories->temporaryDirectory()), "/var/tmp/x/");
    }
    {
        ZScopedEnvironment tmp("TMPDIR", "/var/tmp/");
        EXPECT_EQ(ZTestText(directories->temporaryDirectory()), "/var/tmp/");
    }
    {
        ZScopedEnvironment tmp("TMPDIR", nullptr);
        EXPECT_EQ(ZTestText(directories->temporaryDirectory()), "/tmp/");
    }

    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ZScopedEnvironment home("HOME", (tree / "home").c_str());
    ZScopedEnvironment config("XDG_CONFIG_HOME", (tree / "config").c_str());
    std::filesystem::create_directories(tree / "config");
    ASSERT_TRUE(ZWriteFile(tree / "config/user-dirs.dirs",
                           "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down\"\n"
                           "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n"
                           "XDG_VIDEOS_DIR=\"$HOME/Vids\"\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"));
    EXPECT_EQ(ZTestText(directories->homeDirectory()), tree / "home");
    EXPECT_EQ(ZTestText(directories->userHomeDirectory()), tree / "home");
    EXPECT_EQ(ZTestText(directories->documentsDirectory()), tree / "home/Docs");
    EXPECT_EQ(ZTestText(directories->userDocumentsDirectory()), tree / "home/Docs");
    EXPECT_EQ(ZTestText(directories->downloadsDirectory()), tree / "home/Down");
    EXPECT_EQ(ZTestText(directories->musicDirectory()), tree / "home/Music");
    EXPECT_EQ(ZTestText(directories->picturesDirectory()), tree / "home/Pics");
    EXPECT_EQ(ZTestText(directories->videosDirectory()), tree / "home/Vids");
    EXPECT_EQ(ZTestText(directories->desktopDirectory()), tree / "home/Desk");
    // Asked without making anything.
    EXPECT_FALSE(ZPathExists(tree / "home"));
    EXPECT_EQ(directories->windowsDirectory(), nullptr);
    for (ZRef<ZString> none : {directories->reservedDirectory1(), directories->reservedDirectory2(),
                               directories->reservedDirectory3(), directories->reservedDirectory4(),
                               directories->reservedDirectory5()})
        EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ZTestText(directories->homeDirectoryForToken(geteuid())), tree / "home");
}

TEST(ZSystemDirectoriesLinuxTest, ApplicationDataFoldersAreMade) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ZScopedEnvironment home("HOME", (tree / "home").c_str());
    ZScopedEnvironment config("XDG_CONFIG_HOME", (tree / "config").c_str());
    ZScopedEnvironment data("XDG_DATA_HOME", (tree / "data").c_str());
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();

    EXPECT_EQ(ZTestText(directories->applicationDataDirectory(ZTestString("Telvane").get())), tree / "config/Telvane");
    EXPECT_TRUE(std::filesystem::is_directory(tree / "config/Telvane"));
    // Again: the folder is there already.
    EXPECT_EQ(ZTestText(directories->applicationDataDirectory(ZTestString("Telvane").get())), tree / "config/Telvane");
    EXPECT_EQ(ZTestText(directories->applicationDataDirectory(ZTestString("a/b").get())), tree / "config/a/b");
    EXPECT_TRUE(std::filesystem::is_directory(tree / "config/a/b"));

    // A subfolder that cannot be made, or that climbs out, is refused.
    ASSERT_TRUE(ZWriteFile(tree / "config/file", "x"));
    for (const char* subfolder : {"file/x", "../escaped", "a/../../escaped"}) {
        ZDebugCapture capture;
        EXPECT_EQ(directories->applicationDataDirectory(ZTestString(subfolder).get()), nullptr) << subfolder;
        EXPECT_EQ(capture.count(std::string("failed to create [") + subfolder + "] subdir in app data, FAILING."), 1u)
            << capture.text();
    }
    EXPECT_FALSE(ZPathExists(tree / "escaped"));

    // When the configuration folder cannot be made, the local data folder is used.
    ZScopedEnvironment badConfig("XDG_CONFIG_HOME", (tree / "config/file/sub").c_str());
    ZDebugCapture capture;
    EXPECT_EQ(ZTestText(directories->applicationDataDirectory(ZTestString("Telvane").get())), tree / "data/Telvane");
    EXPECT_EQ(capture.count("Failed to obtain roaming app data, trying local"), 1u) << capture.text();
}

TEST(ZSystemDirectoriesLinuxTest, CommonApplicationDataWithoutCreating) {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    std::string name = "telvane-test-" + std::to_string(getpid());
    EXPECT_EQ(ZTestText(directories->commonApplicationDataDirectory(ZTestString(name).get(), false)),
              "/var/lib/" + name);
    EXPECT_FALSE(ZPathExists("/var/lib/" + name));
    ZDebugCapture capture;
    EXPECT_EQ(directories->commonApplicationDataDirectory(ZTestString("../etc").get(), false), nullptr);
    EXPECT_EQ(capture.count("failed to create [../etc] subdir in common app data, FAILING."), 1u);
}

}  // namespace

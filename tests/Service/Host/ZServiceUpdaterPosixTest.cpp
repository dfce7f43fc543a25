#include "Service/Host/ZServiceUpdaterPosix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// A stand-in installer: records its arguments and current folder in
// "record" beside it, waits for a line on "gate" when that FIFO exists, and
// writes the text of "log-text" (when present) as its install log.
constexpr char kStubInstaller[] = R"(#!/usr/bin/python3
import os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, "record"), "a") as record:
    record.write(" ".join(sys.argv[1:]) + "|" + os.getcwd() + "\n")
if os.path.exists(os.path.join(here, "gate")):
    open(os.path.join(here, "gate")).read()
if os.path.exists(os.path.join(here, "log-text")):
    os.makedirs("tlaInstallLog", exist_ok=True)
    with open(os.path.join(here, "log-text")) as source, open("tlaInstallLog/install.log", "w") as log:
        log.write(source.read())
)";

class ZServiceUpdaterPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.isValid());
        m_folder = m_directory / "update folder";
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        m_updater = makeUpdater();
    }
    static ZRef<ZServiceUpdaterPosix> makeUpdater() {
        ZRef<ZObject> object = ZServiceUpdaterPosix::create();
        return ZRef<ZServiceUpdaterPosix>(ZConformsTo<ZServiceUpdaterPosix>(object.get()));
    }
    std::string writeInstaller(const std::string& name, mode_t mode = 0700) {
        std::string path = m_folder + "/" + name;
        std::ofstream(path) << kStubInstaller;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    void run(const std::string& path) {
        m_updater->setPrivateFolder(m_folder);
        m_updater->requestUpdate(ZString::stringWithUTF8String(path.c_str()).get());
        ASSERT_TRUE(m_updater->waitUntilIdle(60));
    }
    std::string record() const {
        std::ifstream in(m_folder + "/record");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ZTemporaryDirectory m_directory;
    std::string m_folder;
    ZRef<ZServiceUpdaterPosix> m_updater;
};

TEST_F(ZServiceUpdaterPosixTest, RunsTheInstallerByArgumentsInItsFolderAndLogsItsLog) {
    std::ofstream(m_folder + "/log-text") << "step 1 done\nstep 2 done";
    ZDebugCapture capture;
    run(writeInstaller("Telvane Setup \"v2\"; rm -rf x.py"));
    EXPECT_EQ(record(), "/S /Update /NA|" + m_folder + "\n");
    std::string logged = capture.text();
    EXPECT_NE(logged.find("updater finished."), std::string::npos) << logged;
    EXPECT_NE(logged.find("updater log:"), std::string::npos) << logged;
    EXPECT_NE(logged.find("step 1 done\nstep 2 done"), std::string::npos) << logged;
}

TEST_F(ZServiceUpdaterPosixTest, ASecondRequestWhileOneRunsIsSkippedAndAnEmptyLogSaysSo) {
    std::string installer = writeInstaller("setup.py");
    std::ofstream(m_folder + "/log-text") << "";
    std::string gate = m_folder + "/gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    ZDebugCapture capture;
    m_updater->setPrivateFolder(m_folder);
    m_updater->requestUpdate(ZString::stringWithUTF8String(installer.c_str()).get());
    m_updater->requestUpdate(ZString::stringWithUTF8String(installer.c_str()).get());
    EXPECT_EQ(capture.count("updater thread is running, skipping update request."), 1u);
    {
        std::ofstream open(gate);  // lets the installer go on
        open << "go\n";
    }
    ASSERT_TRUE(m_updater->waitUntilIdle(60));
    EXPECT_EQ(record(), "/S /Update /NA|" + m_folder + "\n");
    EXPECT_EQ(capture.count("updater log:"), 1u);
    EXPECT_EQ(capture.count("<empty>"), 1u);
}

TEST_F(ZServiceUpdaterPosixTest, InstallersAndLogsOutsideThePrivateFolderAreRefused) {
    std::string trusted = writeInstaller("setup.py");
    std::string elsewhere = m_directory / "other";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(trusted.c_str(), (m_folder + "/linked.py").c_str()), 0);
    writeInstaller("shared.py", 0722);
    struct Case {
        const char* name;
        std::string path;
        const char* logged;
    };
    const Case cases[] = {
        {"missing", m_folder + "/gone.py", "cannot launch updater with error [2]."},
        {"link", m_folder + "/linked.py", "cannot launch updater with error [40]."},
        {"writable by others", m_folder + "/shared.py", "cannot launch updater with error [13]."},
        {"another folder", elsewhere + "/setup.py", "cannot launch updater with error [13]."},
        {"climbing out", m_folder + "/../other/setup.py", "cannot launch updater with error [13]."},
    };
    for (const Case& c : cases) {
        ZDebugCapture capture;
        run(c.path);
        EXPECT_EQ(capture.count(c.logged), 1u) << c.name << "\n" << capture.text();
    }
    EXPECT_EQ(record(), "");

    // A folder others may enter is not private.
    ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
    {
        ZDebugCapture capture;
        run(trusted);
        EXPECT_EQ(capture.count("cannot launch updater with error [13]."), 1u) << capture.text();
    }
    ASSERT_EQ(chmod(m_folder.c_str(), 0700), 0);

    // A log that is a link is not followed.
    std::string secret = m_directory / "secret";
    std::ofstream(secret) << "not for the log";
    ASSERT_EQ(mkdir((m_folder + "/tlaInstallLog").c_str(), 0700), 0);
    ASSERT_EQ(symlink(secret.c_str(), (m_folder + "/tlaInstallLog/install.log").c_str()), 0);
    ZDebugCapture capture;
    run(trusted);
    EXPECT_EQ(capture.count("failed to get updater log."), 1u) << capture.text();
    EXPECT_EQ(capture.count("not for the log"), 0u);
}

TEST_F(ZServiceUpdaterPosixTest, AnOversizedLogIsCapped) {
    std::ofstream(m_folder + "/log-text") << std::string(kZInstallLogLimit, 'a') << "TAIL";
    ZDebugCapture capture;
    run(writeInstaller("setup.py"));
    EXPECT_EQ(capture.count(std::string(kZInstallLogLimit, 'a')), 1u);
    EXPECT_EQ(capture.count("TAIL"), 0u);
}

}  // namespace

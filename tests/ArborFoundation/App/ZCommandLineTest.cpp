#include "ArborFoundation/App/ZCommandLine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::string utf8(const ZObject* object) {
    const ZString* string = ZConformsTo<ZString>(const_cast<ZObject*>(object));
    return string ? string->UTF8String() : "<not a string>";
}

// Sends a standard descriptor (1 or 2) into a file while it lives; text()
// answers what was written so far.
class DescriptorCapture {
public:
    DescriptorCapture(int descriptor, const std::string& path) : m_descriptor(descriptor), m_path(path) {
        std::fflush(nullptr);
        m_saved = dup(descriptor);
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, descriptor);
        close(file);
    }
    ~DescriptorCapture() { restore(); }
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(nullptr);
        dup2(m_saved, m_descriptor);
        close(m_saved);
        m_saved = -1;
    }
    std::string text() { return ZReadFile(m_path); }

private:
    int m_descriptor;
    std::string m_path;
    int m_saved = -1;
};

// The lines of the text that contain the needle.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos)
            found.push_back(line);
        start = end + 1;
    }
    return found;
}

// Logs one entry at each level 1 to 3 with the tag "CmdLineTest".
void logEachLevel(ZLogger& logger) {
    for (int32_t level = 1; level <= 3; ++level)
        logger.log(level, "CmdLineTest", nullptr, "entry at level %d", level);
}

TEST(ZCommandLineTest, SetArgumentsKeepsThePathAndTheArgumentsInOrder) {
    ZRef<ZCommandLine> commandLine(static_cast<ZCommandLine*>(ZCommandLine::create().get()));
    ASSERT_TRUE(commandLine);
    EXPECT_EQ(commandLine->executablePath()->length(), 0u);
    ZRef<ZMutableArray> arguments = commandLine->arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->count(), 0u);

    const char* argv[] = {"/opt/telvane/Warden", "--service", "gr\xC3\xBC\xC3\x9F", "", "\xFF\xFE", nullptr};
    EXPECT_EQ(commandLine->setArguments(5, argv), kZOK);
    EXPECT_EQ(utf8(commandLine->executablePath().get()), "/opt/telvane/Warden");
    // The same array as before, now filled.
    EXPECT_EQ(commandLine->arguments().get(), arguments.get());
    ASSERT_EQ(arguments->count(), 4u);
    EXPECT_EQ(utf8(arguments->objectAtIndexUnretained(0)), "--service");
    EXPECT_EQ(utf8(arguments->objectAtIndexUnretained(1)), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(utf8(arguments->objectAtIndexUnretained(2)), "");
    // Not UTF-8: one character per byte, kept rather than lost.
    const ZString* raw = ZConformsTo<ZString>(arguments->objectAtIndexUnretained(3));
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->length(), 2u);
    EXPECT_EQ(raw->characterAtIndex(0), 0xFF);
    EXPECT_EQ(raw->characterAtIndex(1), 0xFE);

    // Without arguments the list is emptied and the path stays.
    EXPECT_EQ(commandLine->setArguments(0, argv), kZOK);
    EXPECT_EQ(arguments->count(), 0u);
    EXPECT_EQ(utf8(commandLine->executablePath().get()), "/opt/telvane/Warden");
    EXPECT_EQ(commandLine->setArguments(3, nullptr), kZOK);
    EXPECT_EQ(arguments->count(), 0u);
    const char* withNull[] = {"/bin/x", nullptr, "--a"};
    EXPECT_EQ(commandLine->setArguments(3, withNull), kZOK);
    ASSERT_EQ(arguments->count(), 1u);
    EXPECT_EQ(utf8(arguments->objectAtIndexUnretained(0)), "--a");
}

TEST(ZCommandLineTest, SharedInstanceComesFromTheRegistry) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZCommandLine::kClassName), 1);
    ZRef<ZCommandLine> shared = ZCommandLine::sharedInstance();
    ASSERT_TRUE(shared);
    EXPECT_EQ(ZCommandLine::sharedInstance().get(), shared.get());
}

TEST(ZCommandLineTest, ParseLogLevelKnowsFourExactWords) {
    struct Case {
        const char* word;
        ZResult result;
        int32_t level;
    };
    for (const Case& c : {Case{"none", kZOK, 0}, Case{"warn", kZOK, 1}, Case{"info", kZOK, 2}, Case{"debug", kZOK, 3},
                          Case{"Debug", kZErrFail, 42}, Case{"debug ", kZErrFail, 42}, Case{"", kZErrFail, 42},
                          Case{"3", kZErrFail, 42}, Case{nullptr, kZErrFail, 42}}) {
        SCOPED_TRACE(c.word ? c.word : "null");
        int32_t level = 42;
        EXPECT_EQ(ZCommandLine::parseLogLevel(c.word ? ZTestString(c.word).get() : nullptr, &level), c.result);
        EXPECT_EQ(level, c.level);
    }
}

// Which arguments are logging options, and what the malformed ones print.
TEST(ZCommandLineTest, LoggingOptionsAreRecognisedAndMalformedOnesExplained) {
    ZTemporaryDirectory directory;
    ASSERT_TRUE(directory.isValid());
    std::string missingFolderFile = directory / "missing/zlog.txt";
    std::string missingFolderOption = "--zlogfile=warn," + missingFolderFile;
    struct Case {
        std::string argument;
        bool isOption;
        std::string printed;  // the debug output's lines, without their time
    };
    const std::string levelUsage = "Usage: --zloglevel=[debug|info|warn|none]";
    const std::string fileUsage = "Usage: --zlogfile=[debug|info|warn|none],filename";
    const Case cases[] = {
        {"--zloglevel", true, levelUsage},
        {"--zloglevel=", true, levelUsage},
        {"--zloglevel=loud", true, levelUsage},
        {"--zloglevel=info", true, ""},
        {"--zlogfile", true, fileUsage},
        {"--zlogfile=warn", true, fileUsage},
        {"--zlogfile=warn,a,b", true, fileUsage},
        {"--zlogfile=loud," + (directory / "x.log"), true, fileUsage},
        {missingFolderOption, true, "Failed to open " + missingFolderFile + "|" + fileUsage},
        {"--zlog:stderr", true, "loglevel expected"},
        {"--zlog:stderr=", true, "loglevel expected"},
        {"--zlog:stderr=all", true, "bad argument to --zlog:stderr"},
        {"--zlog:stdout", true, "loglevel expected"},
        {"--zlog:stdout=2", true, "bad argument to --zlog:stdout"},
        {"--zlog:stdout=warn", true, ""},
        {"--zlog:mutemodule", true, "bad argument to --zlog:mutemodule"},
        {"--zlog:mutemodule=", true, "bad argument to --zlog:mutemodule"},
        {"--zlog:mutemodule=Net", true, ""},
        {"--tray", false, ""},
        {"--zloglevelx=debug", false, ""},
        {"--ZLOGLEVEL=debug", false, ""},
        {"=debug", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        ZRef<ZLogger> logger = ZLogger::create();
        ZDebugCapture capture;
        EXPECT_EQ(ZCommandLine::applyLoggingOption(ZTestString(c.argument.c_str()).get(), logger.get()), c.isOption);
        std::string printed;
        for (const std::string& line : linesWith(capture.text(), "")) {
            // "hh:mm:ss.mmm " in front of each line.
            printed += (printed.empty() ? "" : "|") + (line.size() > 13 ? line.substr(13) : line);
        }
        EXPECT_EQ(printed, c.printed);
    }
    EXPECT_FALSE(ZCommandLine::applyLoggingOption(nullptr, nullptr));
    // Without a logger the options are still recognised.
    EXPECT_TRUE(ZCommandLine::applyLoggingOption(ZTestString("--zlog:mutemodule=Net").get(), nullptr));
}

// The standard-error and standard-output options install a new output of that
// kind at the level; at debug, --zloglevel also shows the thread id and tag.
TEST(ZCommandLineTest, StandardStreamOptionsInstallOutputsAtTheirLevel) {
    ZTemporaryDirectory directory;
    ASSERT_TRUE(directory.isValid());
    struct Case {
        const char* argument;
        int descriptor;
        int highestLevel;   // entries above it are not written
        bool showsThreadAndTag;
    };
    for (const Case& c : {Case{"--zloglevel=info", 2, 2, false}, Case{"--zloglevel=debug", 2, 3, true},
                          Case{"--zloglevel=what", 2, 3, true}, Case{"--zloglevel=none", 2, 0, false},
                          Case{"--zlog:stderr=warn", 2, 1, false}, Case{"--zlog:stderr=debug", 2, 3, false},
                          Case{"--zlog:stdout=info", 1, 2, false}}) {
        SCOPED_TRACE(c.argument);
        ZRef<ZLogger> logger = ZLogger::create();
        ZDebugCapture debugOutput;  // keeps the logger's debug output off standard error
        std::string text;
        {
            DescriptorCapture capture(c.descriptor, directory / "captured");
            ASSERT_TRUE(ZCommandLine::applyLoggingOption(ZTestString(c.argument).get(), logger.get()));
            logEachLevel(*logger);
            capture.restore();
            text = capture.text();
        }
        for (int level = 1; level <= 3; ++level) {
            std::vector<std::string> lines = linesWith(text, "entry at level " + std::to_string(level));
            ASSERT_EQ(lines.size(), level <= c.highestLevel ? 1u : 0u) << text;
            if (lines.empty())
                continue;
            bool showsTag = lines[0].find("[CmdLineTest     ]") != std::string::npos;
            EXPECT_EQ(showsTag, c.showsThreadAndTag) << lines[0];
            // Without the tag the time is shown in brackets.
            EXPECT_EQ(lines[0][0] == '[', !c.showsThreadAndTag) << lines[0];
        }
    }
}

TEST(ZCommandLineTest, LogFileOptionAddsAFileOutputThatAppends) {
    ZTemporaryDirectory directory;
    ASSERT_TRUE(directory.isValid());
    struct Case {
        const char* level;
        int highestLevel;
        bool showsTag;
    };
    for (const Case& c : {Case{"warn", 1, false}, Case{"debug", 3, true}}) {
        SCOPED_TRACE(c.level);
        std::string path = directory / (std::string(c.level) + ".log");
        ASSERT_TRUE(ZWriteFile(path, "earlier line\n"));
        ZRef<ZLogger> logger = ZLogger::create();
        ZDebugCapture debugOutput;
        std::string option = std::string("--zlogfile=") + c.level + "," + path;
        ASSERT_TRUE(ZCommandLine::applyLoggingOption(ZTestString(option.c_str()).get(), logger.get()));
        logEachLevel(*logger);
        logger = nullptr;
        std::string text = ZReadFile(path);
        EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
        for (int level = 1; level <= 3; ++level) {
            std::vector<std::string> lines = linesWith(text, "entry at level " + std::to_string(level));
            ASSERT_EQ(lines.size(), level <= c.highestLevel ? 1u : 0u) << text;
            if (!lines.empty()) {
                EXPECT_EQ(lines[0].find("[CmdLineTest     ]") != std::string::npos, c.showsTag) << lines[0];
            }
        }
        EXPECT_EQ(debugOutput.text().find("Usage"), std::string::npos);
    }
}

// configureLogging applies the options in order up to the stop argument and
// tells whether there was any; muting shows in the logger's memory.
TEST(ZCommandLineTest, ConfigureLoggingStopsAtTheStopArgument) {
    struct Case {
        std::vector<const char*> arguments;
        const char* stopAt;
        bool hasOption;
        bool isFirstMuted;
        bool isSecondMuted;
    };
    const Case cases[] = {
        {{"--tray", "--zlog:mutemodule=First", "--service:install", "--zlog:mutemodule=Second"},
         kZCommandLineServiceInstall, true, true, false},
        {{"--tray", "--zlog:mutemodule=First", "--service:install", "--zlog:mutemodule=Second"}, nullptr, true, true,
         true},
        {{"--service:install", "--zlog:mutemodule=First"}, kZCommandLineServiceInstall, false, false, false},
        {{"--zlog:mutemodule="}, nullptr, true, false, false},
        {{"--tray", "--rc"}, nullptr, false, false, false},
        {{}, nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"/opt/telvane/Warden"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        ZRef<ZCommandLine> commandLine(static_cast<ZCommandLine*>(ZCommandLine::create().get()));
        EXPECT_TRUE(commandLine->setArguments(static_cast<int>(argv.size()), argv.data()).ok());
        ZRef<ZLogger> logger = ZLogger::create();
        ZDebugCapture debugOutput;
        EXPECT_EQ(commandLine->configureLogging(logger.get(), c.stopAt ? ZTestString(c.stopAt).get() : nullptr),
                  c.hasOption);
        logger->log(kZLogInfo, "First", nullptr, "from first");
        logger->log(kZLogInfo, "Second", nullptr, "from second");
        ZRef<ZArray> lines = logger->memoryLog();
        ASSERT_TRUE(lines);
        std::string memory;
        for (uint64_t i = 0; i < lines->count(); ++i)
            memory += utf8(lines->objectAtIndexUnretained(i)) + "\n";
        EXPECT_EQ(memory.find("from first") == std::string::npos, c.isFirstMuted) << memory;
        EXPECT_EQ(memory.find("from second") == std::string::npos, c.isSecondMuted) << memory;
    }
}

}  // namespace

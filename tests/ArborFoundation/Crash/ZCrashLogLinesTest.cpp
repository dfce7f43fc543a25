#include "ArborFoundation/Crash/ZCrashLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ArborFoundation/Crash/ZCrashText.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "Support/ZDebugCapture.h"

namespace {

std::string copied() {
    static char storage[2 * ZCrashLogLines::kCapacityBytes];
    ZCrashText text(storage, sizeof storage);
    ZCrashLogLines::copyTo(text);
    return text.text();
}

void append(const std::string& line) { ZCrashLogLines::appendLine(line.data(), line.size()); }

TEST(ZCrashLogLinesTest, KeepsTheLastLinesThatFitTheRing) {
    ZCrashLogLines::reset(3);
    EXPECT_TRUE(ZCrashLogLines::isKept());
    EXPECT_EQ(copied(), "");
    for (const char* line : {"one", "two", "three", "four", "five"})
        append(line);
    EXPECT_EQ(copied(), "three\nfour\nfive\n");

    // Lines that wrap around the ring many times: the copy starts at a whole
    // line and ends with the last one.
    ZCrashLogLines::reset(ZCrashLogLines::kMaxLines);
    const size_t lineBytes = ZCrashLogLines::kCapacityBytes / 7;
    for (int i = 0; i < 40; ++i)
        append(std::to_string(i % 10) + std::string(lineBytes, 'a' + i % 26));
    const std::string kept = copied();
    ASSERT_LE(kept.size(), ZCrashLogLines::kCapacityBytes);
    ASSERT_GE(kept.size(), 5 * (lineBytes + 2));
    EXPECT_EQ(kept.substr(kept.size() - lineBytes - 2), "9" + std::string(lineBytes, 'a' + 39 % 26) + "\n");
    for (size_t at = 0; at < kept.size(); at += lineBytes + 2)
        EXPECT_EQ(kept[at + lineBytes + 1], '\n') << at;

    // A line longer than the ring keeps its start.
    append(std::string(2 * ZCrashLogLines::kCapacityBytes, 'x'));
    EXPECT_EQ(copied(), std::string(ZCrashLogLines::kCapacityBytes - 1, 'x') + "\n");

    ZCrashLogLines::reset(0);
    append("dropped");
    EXPECT_FALSE(ZCrashLogLines::isKept());
    EXPECT_EQ(copied(), "");
}

// The shared logger's memory output feeds the copy, and a new capacity
// starts it anew; other loggers do not touch it.
TEST(ZCrashLogLinesTest, TheSharedLoggersMemoryLinesAreCopied) {
    ZDebugCapture quiet;
    ZLogger::cleanup();
    ZRef<ZLogger> shared = ZLogger::shared();
    ASSERT_TRUE(shared);
    shared->setMemoryOutputCapacity(2);
    for (int i = 1; i <= 3; ++i)
        ZLog("Crash", nullptr, kZLogInfo, "entry %d", i);
    ZRef<ZLogger> other = ZLogger::create();
    other->log(kZLogInfo, "Crash", nullptr, "elsewhere");
    const std::string kept = copied();
    ASSERT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2) << kept;
    EXPECT_EQ(kept.find("entry 1"), std::string::npos) << kept;
    EXPECT_NE(kept.find("entry 2\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("entry 3\n"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("elsewhere"), std::string::npos) << kept;

    shared->setMemoryOutputCapacity(0);
    EXPECT_FALSE(ZCrashLogLines::isKept());
    shared->setMemoryOutputCapacity(ZLogger::kDefaultMemoryCapacity);
    EXPECT_EQ(copied(), "");
    shared = nullptr;
    ZLogger::cleanup();
}

}  // namespace

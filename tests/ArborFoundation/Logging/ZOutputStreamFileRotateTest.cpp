#include "ArborFoundation/Logging/ZOutputStreamFileRotate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"

namespace {

namespace fs = std::filesystem;

class ZOutputStreamFileRotateTest : public ::testing::Test {
protected:
    void SetUp() override {
        char directory[] = "/tmp/zrotate-XXXXXX";
        ASSERT_NE(mkdtemp(directory), nullptr);
        m_directory = directory;
        m_path = m_directory + "/app.log";
    }
    void TearDown() override { fs::remove_all(m_directory); }

    ZRef<ZString> path() const { return ZString::stringWithUTF8String(m_path.c_str()); }
    std::string name(int number) const { return number == 0 ? m_path : m_path + "." + std::to_string(number); }
    // The file's text, or "-" when it does not exist.
    std::string contents(int number) const {
        std::ifstream in(name(number), std::ios::binary);
        if (!in)
            return "-";
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The files beside the current one, as ".1" ".2" ... that exist.
    std::vector<int> oldFiles() const {
        std::vector<int> numbers;
        for (int n = 1; n <= 10; ++n)
            if (fs::exists(name(n)))
                numbers.push_back(n);
        return numbers;
    }

    std::string m_directory;
    std::string m_path;
};

// Limit 100, two older files, 60-byte writes: every second write ends the
// file; ".1" is the newest, and the oldest beyond ".2" is deleted.
TEST_F(ZOutputStreamFileRotateTest, RotatesAtTheLimitAndKeepsTheOldFiles) {
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    ASSERT_EQ(stream->openWithPath(path().get(), 100, 2).code(), kZOK);
    auto block = [](char c) { return std::string(60, c); };
    struct Step {
        std::string current, one, two;
    };
    std::vector<Step> steps = {
        {block('a'), "-", "-"},
        {"", block('a') + block('b'), "-"},
        {block('c'), block('a') + block('b'), "-"},
        {"", block('c') + block('d'), block('a') + block('b')},
        {block('e'), block('c') + block('d'), block('a') + block('b')},
        {"", block('e') + block('f'), block('c') + block('d')},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        std::string bytes = block(static_cast<char>('a' + i));
        EXPECT_EQ(stream->write(bytes.data(), bytes.size()).code(), kZOK);
        EXPECT_EQ(contents(0), steps[i].current);
        EXPECT_EQ(contents(1), steps[i].one);
        EXPECT_EQ(contents(2), steps[i].two);
        EXPECT_EQ(stream->currentFileSize(), steps[i].current.size());
    }
    EXPECT_EQ(oldFiles(), (std::vector<int>{1, 2}));
    EXPECT_EQ(stream->byteCount(), 360u);
}

// Five older files by default in the programs' setting: after many
// rotations exactly ".1" to ".5" exist, holding the newest five in order.
TEST_F(ZOutputStreamFileRotateTest, KeepsFiveOldFiles) {
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    ASSERT_EQ(stream->openWithPath(path().get(), 10, kZLogFileOldFileCount).code(), kZOK);
    for (int i = 0; i < 9; ++i) {
        std::string line = "file " + std::to_string(i) + "\n!ab";  // 8 bytes, then 2: the second write ends the file
        ASSERT_EQ(stream->write(line.data(), 8).code(), kZOK);
        ASSERT_EQ(stream->write(line.data() + 8, 2).code(), kZOK);
    }
    EXPECT_EQ(oldFiles(), (std::vector<int>{1, 2, 3, 4, 5}));
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(contents(n).substr(0, 6), "file " + std::to_string(9 - n)) << n;
    EXPECT_EQ(contents(0), "");
}

// An existing file is appended to; one already at the limit is ended when
// opened; a missing one is created.
TEST_F(ZOutputStreamFileRotateTest, OpeningAnExistingFile) {
    std::ofstream(m_path) << "0123456789";
    {
        ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
        ASSERT_EQ(stream->openWithPath(path().get(), 20, 3).code(), kZOK);
        EXPECT_EQ(stream->currentFileSize(), 10u);
        ASSERT_EQ(stream->write("abc", 3).code(), kZOK);
        EXPECT_EQ(contents(0), "0123456789abc");
    }
    {
        ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
        ASSERT_EQ(stream->openWithPath(path().get(), 13, 3).code(), kZOK);
        EXPECT_EQ(contents(0), "");
        EXPECT_EQ(contents(1), "0123456789abc");
        EXPECT_EQ(stream->currentFileSize(), 0u);
    }
    fs::remove(m_path);
    fs::remove(name(1));
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    ASSERT_EQ(stream->openWithPath(path().get(), 13, 3).code(), kZOK);
    EXPECT_TRUE(fs::exists(m_path));
    EXPECT_EQ(stream->openWithPath(nullptr, 13, 3).code(), kZErrInvalidArguments);
    EXPECT_EQ(stream->openWithPath(ZString::string().get(), 13, 3).code(), kZErrInvalidArguments);
}

// A rotation that cannot move the file leaves the stream closed; each later
// write opens the path again, reports the failure, and succeeds once the
// obstacle is gone.
TEST_F(ZOutputStreamFileRotateTest, FailedRotationRetriesOnTheNextWrite) {
    fs::create_directory(name(1));
    std::ofstream(name(1) + "/keep") << "x";
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    ASSERT_EQ(stream->openWithPath(path().get(), 10, 1).code(), kZOK);
    // ".1" is a directory that is not empty: it cannot be deleted or replaced.
    EXPECT_EQ(stream->write("0123456789", 10).code(), kZErrFail);
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(contents(0), "0123456789");
    {
        ZDebugCapture capture;
        EXPECT_EQ(stream->write("more", 4).code(), kZErrFail);
        EXPECT_EQ(capture.count("Failed to open log file at " + m_path + "\n"), 1u);
    }
    fs::remove_all(name(1));
    EXPECT_EQ(stream->write("next", 4).code(), kZOK);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(contents(1), "0123456789");
    EXPECT_EQ(contents(0), "next");
}

// A path that cannot be opened: the write reports it and fails.
TEST_F(ZOutputStreamFileRotateTest, UnopenablePath) {
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    ZRef<ZString> missing = ZString::stringWithUTF8String((m_directory + "/none/app.log").c_str());
    EXPECT_TRUE(stream->openWithPath(missing.get(), 100, 5).failed());
    ZDebugCapture capture;
    EXPECT_TRUE(stream->write("x", 1).failed());
    EXPECT_EQ(capture.count("Failed to open log file at " + m_directory + "/none/app.log\n"), 1u);
    ZRef<ZOutputStreamFileRotate> unopened = ZOutputStreamFileRotate::create();
    EXPECT_TRUE(unopened->write("x", 1).failed());
}

// With no older files kept, a full file is dropped rather than kept as ".1".
TEST_F(ZOutputStreamFileRotateTest, NoOldFilesKept) {
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    ASSERT_EQ(stream->openWithPath(path().get(), 4, 0).code(), kZOK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(stream->write("abcd", 4).code(), kZOK);
    ASSERT_EQ(stream->write("ef", 2).code(), kZOK);
    EXPECT_EQ(oldFiles(), std::vector<int>{});
    EXPECT_EQ(contents(0), "ef");
}

TEST_F(ZOutputStreamFileRotateTest, AnswersItsNames) {
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    EXPECT_EQ(ZConformsTo<ZOutputStreamFileRotate>(stream), stream.get());
    EXPECT_EQ(ZConformsTo<ZOutputStream>(stream), stream.get());
    EXPECT_EQ(ZConformsTo<ZStream>(stream), stream.get());
    EXPECT_NE(ZConformsTo<MCancellable>(stream), nullptr);
    EXPECT_NE(ZConformsTo<MObject>(stream), nullptr);
    EXPECT_EQ(ZOutputStreamFileRotate::kDefaultSizeLimit, 0x100000u);
    EXPECT_EQ(kZLogFileSizeLimit, 0x200000u);
}

}  // namespace

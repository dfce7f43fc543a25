#include "ArborFoundation/Crash/ZCrashReportFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Support/ZTemporaryDirectory.h"

namespace {

TEST(ZCrashReportFileTest, WrittenReportsReadBackAndNeverOverwrite) {
    ZTemporaryDirectory folder;
    const std::string path = folder / "crash-1.report";
    const std::string report("line one\nwith a NUL \0 inside\n", 29);
    ASSERT_TRUE(ZCrashReportFile::write(path.c_str(), "Telvane", "", "hw\n2", report.data(), report.size()).ok());
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    ZCrashReportFields fields;
    ASSERT_TRUE(ZCrashReportFile::read(path, fields).ok());
    EXPECT_EQ("Telvane", fields.product);
    EXPECT_EQ("", fields.email);
    EXPECT_EQ("hw\n2", fields.hardware);
    EXPECT_EQ(report, fields.report);
    EXPECT_EQ(kZErrFileIO, ZCrashReportFile::write(path.c_str(), "x", "x", "x", "x", 1).code());
    EXPECT_EQ(kZErrFileNotFound, ZCrashReportFile::read(folder / "missing.report", fields).code());
}

TEST(ZCrashReportFileTest, DamagedFilesAreRefused) {
    const std::string magic = "TelvaneCrashReport 1\n";
    const std::string valid = magic + "1\na\n0\n\n2\nbc\n3\ndef\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool isValid;
    };
    const Case cases[] = {
        {"valid", valid, true},
        {"empty", "", false},
        {"other magic", "TelvaneCrashReport 2\n" + valid.substr(magic.size()), false},
        {"missing last field", magic + "1\na\n0\n\n2\nbc\n", false},
        {"cut inside a field", valid.substr(0, valid.size() - 2), false},
        {"trailing bytes", valid + "x", false},
        {"length past the end", magic + "1\na\n0\n\n2\nbc\n99\ndef\n", false},
        {"length without digits", magic + "\na\n", false},
        {"eleven digits", magic + "00000000001\na\n0\n\n0\n\n0\n\n", false},
        {"ten digits", magic + "0000000001\na\n0\n\n0\n\n0\n\n", true},
        {"huge length", magic + "4294967295\na\n", false},
        {"field not closed by a newline", magic + "1\nab0\n\n0\n\n0\n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZCrashReportFields fields;
        EXPECT_EQ(c.isValid, ZCrashReportFile::decode(c.bytes.data(), c.bytes.size(), fields).ok());
    }
}

TEST(ZCrashReportFileTest, OversizedFilesAreRefusedBeforeReading) {
    ZTemporaryDirectory folder;
    const std::string path = folder / "big.report";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(ZCrashReportFile::kMaxBytes + 1, 'x');
    }
    ZCrashReportFields fields;
    EXPECT_EQ(kZErrOverflow, ZCrashReportFile::read(path, fields).code());
}

}  // namespace

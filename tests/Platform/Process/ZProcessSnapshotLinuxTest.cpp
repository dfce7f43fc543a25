#include "Platform/Process/ZProcessSnapshotLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/ZTemporaryDirectory.h"

namespace {

// A stat line with the name and the figures the list uses; the rest zeros.
std::string statLine(pid_t pid, const std::string& name, uint64_t user, uint64_t system, uint64_t threads,
                     uint64_t start) {
    std::string line = std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194560 0 0 0 0 ";
    line += std::to_string(user) + " " + std::to_string(system) + " 0 0 20 0 " + std::to_string(threads) + " 0 ";
    line += std::to_string(start) + " 1000 200 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    return line;
}

}  // namespace

// Whatever the name holds, the fields come from after its last ")".
TEST(ZProcessSnapshotLinuxTest, StatFieldsDoNotShiftWithTheName) {
    const char* names[] = {"sleep", "a b", "x) S 1 1 1 0", "((", ")", ") 99 99 (", "tab\there", ""};
    for (const char* name : names) {
        ZProcessStat stat;
        ASSERT_TRUE(ZProcessSnapshotLinux::parseStat(statLine(42, name, 7, 3, 5, 1234), stat)) << name;
        EXPECT_EQ(stat.name, name);
        EXPECT_EQ(stat.userTicks, 7u) << name;
        EXPECT_EQ(stat.systemTicks, 3u) << name;
        EXPECT_EQ(stat.threadCount, 5u) << name;
        EXPECT_EQ(stat.startTicks, 1234u) << name;
    }
    const char* broken[] = {"", "42 sleep S 1", "42 (sleep S 1 2 3", "42 (sleep) S 1 1 1 0 -1 4194560 0 0 0 0 7 3",
                            "42 (x) S 1 1 1 0 -1 4194560 0 0 0 0 -7 3 0 0 20 0 5 0 1234 ",
                            "42 (x) S 1 1 1 0 -1 4194560 0 0 0 0 7 3 0 0 20 0 5 0 99999999999999999999999 "};
    for (const char* text : broken) {
        ZProcessStat stat;
        EXPECT_FALSE(ZProcessSnapshotLinux::parseStat(text, stat)) << text;
    }
}

TEST(ZProcessSnapshotLinuxTest, StatusSystemStatAndCommandLines) {
    uid_t uid = 0;
    EXPECT_TRUE(ZProcessSnapshotLinux::parseEffectiveUID("Name:\tx\nUid:\t1000\t65534\t0\t0\nGid:\t1\n", uid));
    EXPECT_EQ(uid, 65534u);
    EXPECT_TRUE(ZProcessSnapshotLinux::parseEffectiveUID("Uid:\t1\t2\t3\t4", uid));
    EXPECT_EQ(uid, 2u);
    EXPECT_FALSE(ZProcessSnapshotLinux::parseEffectiveUID("Name:\tUid:\nGid:\t1\n", uid));
    EXPECT_FALSE(ZProcessSnapshotLinux::parseEffectiveUID("Uid:\t1\n", uid));

    uint64_t idle = 0;
    int64_t boot = 0;
    EXPECT_TRUE(ZProcessSnapshotLinux::parseSystemStat(
        "cpu  10 2 30 4000 5 0 0 0 0 0\ncpu0 1 1 1 1\nintr 1\nbtime 1700000000\n", idle, boot));
    EXPECT_EQ(idle, 4000u);
    EXPECT_EQ(boot, 1700000000);
    EXPECT_FALSE(ZProcessSnapshotLinux::parseSystemStat("cpu  10 2 30 4000\n", idle, boot));

    struct Case {
        std::string text;
        bool has;
        std::string joined;
    } cases[] = {
        {std::string("sleep\0001000\0", 11), true, "sleep 1000"},
        {std::string("a b\0\0c\0", 7), true, "a b  c"},
        {std::string("single", 6), true, "single"},
        {"", false, ""},
        {std::string("\0\0", 2), false, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        EXPECT_EQ(ZProcessSnapshotLinux::joinCommandLine(c.text, joined), c.has);
        EXPECT_EQ(joined, c.joined);
    }
    // The kernel keeps 15 bytes of a name; the program's file name completes it.
    EXPECT_EQ(ZProcessSnapshotLinux::fullName("systemd-journal", std::string("/lib/systemd/systemd-journald\0", 30)),
              "systemd-journald");
    EXPECT_EQ(ZProcessSnapshotLinux::fullName("systemd-journal", std::string("other\0", 6)), "systemd-journal");
    EXPECT_EQ(ZProcessSnapshotLinux::fullName("bash", std::string("/bin/bash-extra\0", 16)), "bash");
}

// A table laid out by the test: unparsable and vanished entries are left out,
// the rest read in full, in the table's order.
TEST(ZProcessSnapshotLinuxTest, ReadsATableAndSkipsWhatIsGone) {
    ZTemporaryDirectory root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(ZWriteFile(root / "stat", "cpu  1 2 3 500 0 0 0\nbtime 1600000000\n"));
    for (const char* folder : {"7", "7/fd", "9", "11", "self", "0"})
        ASSERT_EQ(mkdir((root / folder).c_str(), 0755), 0) << folder;
    ASSERT_TRUE(ZWriteFile(root / "7/stat", statLine(7, "odd) name", 4, 6, 2, 100)));
    ASSERT_TRUE(ZWriteFile(root / "7/status", "Uid:\t0\t1234\t0\t0\n"));
    ASSERT_TRUE(ZWriteFile(root / "7/cmdline", std::string("odd\0--x\0", 8)));
    for (const char* descriptor : {"0", "1", "2"})
        ASSERT_TRUE(ZWriteFile(root / (std::string("7/fd/") + descriptor), ""));
    ASSERT_TRUE(ZWriteFile(root / "9/stat", "9 (broken"));
    // 11 has no stat: it ended between the listing and the read.
    ASSERT_TRUE(ZWriteFile(root / "0/stat", statLine(0, "zero", 1, 1, 1, 1)));

    std::vector<ZProcessRecord> records;
    ZProcessTotals totals;
    ASSERT_EQ(ZProcessSnapshotLinux::read(root.path(), records, totals, nullptr), ZResult(kZOK));
    EXPECT_EQ(totals.idleTicks, 500u);
    EXPECT_EQ(totals.bootTime, 1600000000);
    ASSERT_EQ(records.size(), 1u);
    const ZProcessRecord& record = records[0];
    EXPECT_EQ(record.pid, 7);
    EXPECT_EQ(record.stat.name, "odd) name");
    EXPECT_EQ(record.stat.userTicks + record.stat.systemTicks, 10u);
    EXPECT_TRUE(record.hasUID);
    EXPECT_EQ(record.uid, 1234u);
    EXPECT_TRUE(record.hasCommandLine);
    EXPECT_EQ(record.commandLine, "odd --x");
    EXPECT_EQ(record.descriptorCount, 3u);
    EXPECT_EQ(record.executablePath, "");

    // Cancelled before the first process: nothing is read.
    ASSERT_EQ(ZProcessSnapshotLinux::read(root.path(), records, totals, [] { return true; }), ZResult(kZOK));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(ZProcessSnapshotLinux::read(root / "missing", records, totals, nullptr).failed());
}

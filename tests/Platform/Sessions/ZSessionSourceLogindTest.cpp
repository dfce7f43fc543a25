#include "Platform/Sessions/ZSessionSourceLogind.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ZSessionSourceLogindTest, SessionNamesAndIds) {
    struct Case {
        const char* name;
        bool valid;
        uint32_t id;
    } cases[] = {
        {"1", true, 1},
        {"42", true, 42},
        {"2147483647", true, 0x7FFFFFFF},
        {"c1", true, 0x80000001u},
        {"c2147483647", true, 0xFFFFFFFFu},
        {"0", false, 0},            // the services' session is not logind's
        {"c0", false, 0},
        {"2147483648", false, 0},   // would collide with the "c" names
        {"", false, 0},
        {"c", false, 0},
        {"x1", false, 0},
        {"1a", false, 0},
        {"-1", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(ZSessionSourceLogind::sessionIDFromName(c.name, &id), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(id, c.id) << c.name;
            EXPECT_EQ(ZSessionSourceLogind::nameFromSessionID(id), c.name);
        }
    }
    EXPECT_FALSE(ZSessionSourceLogind::sessionIDFromName(nullptr, nullptr));
}

TEST(ZSessionSourceLogindTest, LogonTimeFromTheSessionRecord) {
    double seconds = 0;
    ASSERT_TRUE(ZSessionSourceLogind::logonTimeFromRecord(
        "# This is private data. Do not parse.\nUID=1000\nREALTIME=1700000000500000\nMONOTONIC=123\n", &seconds));
    EXPECT_DOUBLE_EQ(seconds, 1700000000.5 + 11644473600.0);
    for (const char* bad : {"", "UID=1\n", "REALTIME=\n", "REALTIME=12x\n", "REALTIME=-5\n",
                            "REALTIME=99999999999999999999999\n", "XREALTIME=5\n"})
        EXPECT_FALSE(ZSessionSourceLogind::logonTimeFromRecord(bad, &seconds)) << bad;
}

TEST(ZSessionSourceLogindTest, AnswersWithoutCrashingWhereverItRuns) {
    ZRef<ZSessionSourceLogind> source = ZSessionSourceLogind::create();
    ASSERT_TRUE(source);
    std::vector<uint32_t> ids;
    ZResult listed = source->enumerateSessions(ids);
    if (listed.ok()) {
        for (uint32_t id : ids) {
            ZSessionEntry entry;
            (void)source->sessionEntry(id, entry);  // a session may end between listing and asking
        }
    }
    uint32_t own = 99;
    EXPECT_EQ(source->processSessionID(own), ZResult(kZOK));  // 0 outside any session
    if (own == 0) {
        // Outside a session, a session named in the environment counts only
        // when logind has it for this user: an unknown one is not taken.
        ASSERT_EQ(setenv("XDG_SESSION_ID", "4000000", 1), 0);
        uint32_t named = 99;
        EXPECT_EQ(source->processSessionID(named), ZResult(kZOK));
        EXPECT_EQ(named, 0u);
        ASSERT_EQ(unsetenv("XDG_SESSION_ID"), 0);
    }
    ZSessionEntry entry;
    EXPECT_TRUE(source->sessionEntry(0x7FFFFFF0, entry).failed());
    int32_t state = kZSessionLockUnknown;
    (void)source->lockState(0x7FFFFFF0, state);  // no such session: an answer, not a hang
    uint32_t console = 0;
    (void)source->activeConsoleSessionID(console);  // either answer; it must only come
}

}  // namespace

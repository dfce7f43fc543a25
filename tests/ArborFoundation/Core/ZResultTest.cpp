#include "ArborFoundation/Core/ZResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "Support/ZDebugCapture.h"

namespace {

TEST(ZResultTest, EveryCodeHasItsText) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {-1, "Fail"},
        {-6, "Incomlete"},
        {-10, "Insufficient data"},
        {-103, "EOF"},
        {-107, "Socket: Host is down"},
        {-131, "Zlib buf error"},
        {-506, "File: no such file or directory"},
        {-553, "Service: already running"},
        {-605, "HTTP: no internet connection"},
        {-2003, "RFBClient: extended security error"},
        {-2111, "SSH: file not found"},
        {-10055, "GS: no tunnels can be connected"},
        // Codes without a text of their own.
        {-15, "Unknown"},
        {-108, "Unknown"},
        {5, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ZResultName(c.code), c.text) << c.code;
}

TEST(ZResultTest, PlatformErrorsMapOntoCodes) {
    const struct {
        uint32_t win32;
        int32_t code;
    } win32[] = {{0, 0}, {2, -506}, {3, -1}, {5, -501}, {32, -15}, {183, -503}, {1056, -553},
                 {1060, -552}, {1072, -551}, {1073, -550}, {1314, -505}, {87, -1}};
    for (const auto& c : win32)
        EXPECT_EQ(ZResultFromWin32Error(c.win32).code(), c.code) << c.win32;

    const struct {
        int err;
        int32_t code;
    } posix[] = {{0, 0},          {ENOENT, -506},      {ENOTDIR, -1},       {EACCES, -501},
                 {EBUSY, -15},    {EEXIST, -503},      {EPERM, -505},       {EAGAIN, -101},
                 {EINPROGRESS, -101}, {ECONNRESET, -106}, {ECONNREFUSED, -104}, {EHOSTUNREACH, -105},
                 {EINVAL, -1}};
    for (const auto& c : posix)
        EXPECT_EQ(ZResultFromErrno(c.err).code(), c.code) << c.err;
}

ZResult failingCall() { return ZCheckResult(ZResult(kZErrFileAccessDenied)); }

TEST(ZResultTest, CheckPrintsFailuresAtDebugLevelThree) {
    ZDebugCapture capture;
    EXPECT_EQ(failingCall().code(), -501);
    std::string text = capture.text();
    EXPECT_NE(text.find("Fail "), std::string::npos);
    EXPECT_NE(text.find("ZResultTest.cpp:"), std::string::npos);
    EXPECT_NE(text.find(" with -501 (File: access denied)\n"), std::string::npos);

    // Success and counts pass silently; below level 3 failures do too.
    EXPECT_EQ(ZCheckResult(ZResult(7)).code(), 7);
    ZDebugSetLevel(2);
    EXPECT_EQ(failingCall().code(), -501);
    ZDebugSetLevel(3);
    EXPECT_EQ(capture.count("Fail "), 1u);
}

// Runs steps in order through Z_RETURN_IF_FAILED and records how far it got.
ZResult runSteps(const std::vector<ZResult>& steps, size_t& reached) {
    reached = 0;
    for (const ZResult& step : steps) {
        Z_RETURN_IF_FAILED(step);
        ++reached;
    }
    return kZOK;
}

TEST(ZResultTest, ReturnIfFailedHandsTheFirstFailureUp) {
    struct Case {
        std::vector<ZResult> steps;
        int32_t code;
        size_t reached;
        size_t traces;
    };
    const Case cases[] = {
        {{kZOK, ZResult(3), kZOK}, kZOK, 3, 0},  // successes and counts go on
        {{kZOK, kZErrTimeout, kZErrFail}, kZErrTimeout, 1, 1},
        {{kZErrEOF}, kZErrEOF, 0, 1},
    };
    for (const Case& c : cases) {
        ZDebugCapture capture;
        size_t reached = 99;
        EXPECT_EQ(runSteps(c.steps, reached).code(), c.code);
        EXPECT_EQ(reached, c.reached);
        // The failure is traced with the file and line of the check.
        EXPECT_EQ(capture.count("Fail "), c.traces);
        EXPECT_EQ(capture.count("ZResultTest.cpp:"), c.traces);
    }
}

}  // namespace

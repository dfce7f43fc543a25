#include "ArborFoundation/Logging/ZLogPeerLimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Summary = ZLogPeerLimiter::Summary;

constexpr const char* kPing = "ping %d";
constexpr const char* kHello = "hello %d";

// Whether each line at the times is written; the summaries that came out.
std::vector<bool> admitAt(ZLogPeerLimiter& limiter, const std::string& peer, const char* kind,
                          const std::vector<double>& times, std::vector<Summary>& ended) {
    std::vector<bool> written;
    for (double time : times)
        written.push_back(limiter.admit(peer, kind, 3, "Tag", time, ended));
    return written;
}

// A window's first lines are written, the rest counted; the window ends at
// exactly its length after its first line, and the next line opens a new
// one after the summary.
TEST(ZLogPeerLimiterTest, AWindowWritesItsFirstLinesAndCountsTheRest) {
    ZLogPeerLimiter limiter(/*linesPerWindow=*/3, /*windowSeconds=*/10.0);
    std::vector<Summary> ended;
    EXPECT_EQ(admitAt(limiter, "203.0.113.7", kPing, {100.0, 100.5, 101.0, 101.5, 104.0, 109.999}, ended),
              (std::vector<bool>{true, true, true, false, false, false}));
    EXPECT_TRUE(ended.empty());
    EXPECT_FALSE(limiter.hasEnded(109.999));
    EXPECT_TRUE(limiter.hasEnded(110.0));
    EXPECT_TRUE(limiter.admit("203.0.113.7", kPing, 3, "Tag", 110.0, ended));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].peer, "203.0.113.7");
    EXPECT_EQ(ended[0].count, 3u);
    EXPECT_EQ(ended[0].line(), "\u2026 3 more from 203.0.113.7 in 10 s (ping %d)");
}

// The summary's text: grouped digits, whole seconds rounded up and at least
// one; its level is the most important one left out, its tag the first.
TEST(ZLogPeerLimiterTest, TheSummaryTellsCountSecondsLevelAndTag) {
    ZLogPeerLimiter limiter(/*linesPerWindow=*/1, /*windowSeconds=*/10.0);
    std::vector<Summary> ended;
    EXPECT_TRUE(limiter.admit("local uid 65534", kHello, 3, "First", 0.0, ended));
    EXPECT_FALSE(limiter.admit("local uid 65534", kHello, 3, "Second", 0.1, ended));
    EXPECT_FALSE(limiter.admit("local uid 65534", kHello, 1, "Third", 0.2, ended));
    for (int i = 0; i < 12342; ++i)
        EXPECT_FALSE(limiter.admit("local uid 65534", kHello, 2, "Fourth", 0.25, ended));
    limiter.closeEnded(10.0, ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].line(), "\u2026 12,344 more from local uid 65534 in 1 s (hello %d)");
    EXPECT_EQ(ended[0].level, 1);
    EXPECT_EQ(ended[0].tag, "Second");
    EXPECT_EQ(limiter.windowCount(), 0u);

    const struct {
        double seconds;
        uint64_t count;
        const char* line;
    } cases[] = {
        {0.0, 1, "\u2026 1 more from p in 1 s (k)"},
        {1.0, 999, "\u2026 999 more from p in 1 s (k)"},
        {1.001, 1000, "\u2026 1,000 more from p in 2 s (k)"},
        {9.5, 1234567, "\u2026 1,234,567 more from p in 10 s (k)"},
    };
    for (const auto& c : cases) {
        Summary summary;
        summary.peer = "p";
        summary.kind = "k";
        summary.seconds = c.seconds;
        summary.count = c.count;
        EXPECT_EQ(summary.line(), c.line);
    }
}

// Peers and kinds have windows of their own: one peer's flood of one line
// leaves its other lines and other peers' lines written.
TEST(ZLogPeerLimiterTest, PeersAndKindsCountApart) {
    ZLogPeerLimiter limiter(/*linesPerWindow=*/2, /*windowSeconds=*/10.0);
    std::vector<Summary> ended;
    EXPECT_EQ(admitAt(limiter, "a", kPing, {0, 0, 0, 0}, ended), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(admitAt(limiter, "a", kHello, {0, 0, 0}, ended), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(admitAt(limiter, "b", kPing, {0, 0, 0}, ended), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(limiter.windowCount(), 3u);
    // Closed in the order they opened, each with its own count; a window
    // with nothing left out says nothing.
    EXPECT_TRUE(limiter.admit("c", kPing, 3, "Tag", 5, ended));
    limiter.closeAll(ended);
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0].line(), "\u2026 2 more from a in 1 s (ping %d)");
    EXPECT_EQ(ended[1].line(), "\u2026 1 more from a in 1 s (hello %d)");
    EXPECT_EQ(ended[2].line(), "\u2026 1 more from b in 1 s (ping %d)");
    EXPECT_EQ(limiter.windowCount(), 0u);
}

// However many peers come, the windows are bounded: past the bound, new
// peers' lines share the window of "other peers".
TEST(ZLogPeerLimiterTest, TheWindowsAreBounded) {
    ZLogPeerLimiter limiter(/*linesPerWindow=*/2, /*windowSeconds=*/10.0, /*maxWindows=*/3);
    std::vector<Summary> ended;
    size_t written = 0;
    for (int peer = 0; peer < 10000; ++peer)
        written += limiter.admit("198.51.100." + std::to_string(peer), kPing, 3, "Tag", 1.0, ended) ? 1 : 0;
    EXPECT_EQ(written, 3u + 2u);
    EXPECT_EQ(limiter.windowCount(), 4u);
    limiter.closeEnded(11.0, ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].line(), "\u2026 9,995 more from other peers in 1 s (ping %d)");
}

// A peer flooding one line for five minutes writes it a bounded number of
// times, whatever its rate: at most the window's lines and a summary per
// window.
TEST(ZLogPeerLimiterTest, AFloodWritesBoundedLines) {
    ZLogPeerLimiter limiter;
    std::vector<Summary> ended;
    size_t written = 0;
    constexpr int kLines = 300000;
    constexpr double kSeconds = 300.0;
    for (int i = 0; i < kLines; ++i)
        written += limiter.admit("203.0.113.7", kPing, 3, "Tag", i * (kSeconds / kLines), ended) ? 1 : 0;
    limiter.closeAll(ended);
    const size_t windows = static_cast<size_t>(kSeconds / ZLogPeerLimiter::kWindowSeconds);
    EXPECT_EQ(written, windows * ZLogPeerLimiter::kLinesPerWindow);
    EXPECT_EQ(ended.size(), windows);
    uint64_t counted = 0;
    for (const Summary& summary : ended)
        counted += summary.count;
    EXPECT_EQ(counted + written, static_cast<uint64_t>(kLines));
}

}  // namespace

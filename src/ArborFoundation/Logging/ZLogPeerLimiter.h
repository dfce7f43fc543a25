// ZLogPeerLimiter: how many lines one peer (a remote address, a local user)
// may have logged, so that a peer sending cheap input as fast as it can does
// not push the rest of the history out of the rotated log files.
//
// Lines are told apart by their peer and their kind (the format they were
// logged with). The first line of a kind from a peer opens a window of
// windowSeconds in which the first linesPerWindow lines of that kind are
// written; the further ones are only counted. Once the window is over it is
// forgotten, and a count above 0 comes back as one summary, "… 12,345 more
// from 127.0.0.1 in 10 s (<the format>)" (Summary::line), at the most
// important level of the lines it stands for, under the tag of the first of
// them. A peer repeating a line however fast thus writes it at most
// linesPerWindow + 1 times per window, while the first lines of each other
// kind it causes still show.
//
// At most maxWindows windows are open at a time; while that many are, the
// lines of further peers count under the peer "other peers".
//
// Not thread-safe: the logger calls it under its lock. Times are seconds on
// a monotonic clock, given by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

class ZLogPeerLimiter {
public:
    static constexpr uint32_t kLinesPerWindow = 10;
    static constexpr double kWindowSeconds = 10.0;
    static constexpr size_t kMaxWindows = 1024;
    // The peer that lines count under while maxWindows windows are open.
    static constexpr const char* kOtherPeers = "other peers";

    // A closed window's count of lines left out.
    struct Summary {
        std::string peer;
        std::string kind;    // the format of the lines
        uint64_t count = 0;
        double seconds = 0;  // from the window's first line to its last one left out
        int32_t level = 0;   // the most important (lowest) level left out
        std::string tag;     // the tag of the first line left out
        // "… 12,345 more from <peer> in 10 s (<kind>)": whole seconds,
        // rounded up, at least 1.
        std::string line() const;
    };

    explicit ZLogPeerLimiter(uint32_t linesPerWindow = kLinesPerWindow, double windowSeconds = kWindowSeconds,
                             size_t maxWindows = kMaxWindows);

    // Closes the windows that are over at now (appending their summaries to
    // ended, oldest window first), then answers whether a line of the peer,
    // of the kind, at level and tag, may be written now; a line that may
    // not is counted.
    bool admit(const std::string& peer, const char* kind, int32_t level, const char* tag, double now,
               std::vector<Summary>& ended);
    // Closes the windows that are over at now, appending their summaries.
    void closeEnded(double now, std::vector<Summary>& ended);
    // Whether a window is over at now (a cheap test before closeEnded).
    bool hasEnded(double now) const { return now >= m_nextEnd; }
    // Closes every window, over or not (the end of the log).
    void closeAll(std::vector<Summary>& ended);
    // Open windows.
    size_t windowCount() const { return m_windows.size(); }

private:
    struct Window {
        std::string peer;
        std::string kind;
        uint64_t order = 0;  // windows opened before this one
        double start = 0;
        uint32_t written = 0;
        uint64_t leftOut = 0;
        double lastLeftOut = 0;
        int32_t level = std::numeric_limits<int32_t>::max();
        std::string tag;
    };

    void closeWhere(double now, bool isEveryWindow, std::vector<Summary>& ended);

    const uint32_t m_linesPerWindow;
    const double m_windowSeconds;
    const size_t m_maxWindows;
    // By peer and kind, joined by a NUL.
    std::unordered_map<std::string, Window> m_windows;
    uint64_t m_windowsOpened = 0;
    double m_nextEnd = std::numeric_limits<double>::infinity();  // the earliest end of an open window
};

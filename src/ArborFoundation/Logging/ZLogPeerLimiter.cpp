#include "ArborFoundation/Logging/ZLogPeerLimiter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The count with a comma between groups of three digits.
std::string grouped(uint64_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string keyOf(const std::string& peer, const std::string& kind) {
    std::string key = peer;
    key.push_back('\0');
    key += kind;
    return key;
}

}  // namespace

std::string ZLogPeerLimiter::Summary::line() const {
    const double whole = std::max(1.0, std::ceil(seconds));
    return "\u2026 " + grouped(count) + " more from " + peer + " in " + std::to_string(static_cast<uint64_t>(whole)) +
           " s (" + kind + ")";
}

ZLogPeerLimiter::ZLogPeerLimiter(uint32_t linesPerWindow, double windowSeconds, size_t maxWindows)
    : m_linesPerWindow(linesPerWindow), m_windowSeconds(windowSeconds), m_maxWindows(maxWindows) {}

bool ZLogPeerLimiter::admit(const std::string& peer, const char* kind, int32_t level, const char* tag, double now,
                            std::vector<Summary>& ended) {
    if (hasEnded(now))
        closeEnded(now, ended);
    const std::string kindText = kind ? kind : "";
    auto found = m_windows.find(keyOf(peer, kindText));
    if (found == m_windows.end()) {
        // Past the bound, a line counts with those of the others that came
        // too late.
        const std::string counted = m_windows.size() < m_maxWindows ? peer : std::string(kOtherPeers);
        const std::string key = keyOf(counted, kindText);
        found = m_windows.find(key);
        if (found == m_windows.end()) {
            Window window;
            window.peer = counted;
            window.kind = kindText;
            window.start = now;
            window.order = m_windowsOpened++;
            found = m_windows.emplace(key, std::move(window)).first;
            m_nextEnd = std::min(m_nextEnd, now + m_windowSeconds);
        }
    }
    Window& window = found->second;
    if (window.written < m_linesPerWindow) {
        ++window.written;
        return true;
    }
    if (window.leftOut == 0 && tag)
        window.tag = tag;
    ++window.leftOut;
    window.lastLeftOut = now;
    window.level = std::min(window.level, level);
    return false;
}

void ZLogPeerLimiter::closeEnded(double now, std::vector<Summary>& ended) {
    closeWhere(now, /*isEveryWindow=*/false, ended);
}

void ZLogPeerLimiter::closeAll(std::vector<Summary>& ended) { closeWhere(0, /*isEveryWindow=*/true, ended); }

void ZLogPeerLimiter::closeWhere(double now, bool isEveryWindow, std::vector<Summary>& ended) {
    // The closing windows in the order they opened.
    std::vector<decltype(m_windows)::iterator> closing;
    m_nextEnd = std::numeric_limits<double>::infinity();
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        const double end = it->second.start + m_windowSeconds;
        if (isEveryWindow || now >= end)
            closing.push_back(it);
        else
            m_nextEnd = std::min(m_nextEnd, end);
    }
    std::sort(closing.begin(), closing.end(),
              [](const auto& a, const auto& b) { return a->second.order < b->second.order; });
    for (const auto& it : closing) {
        const Window& window = it->second;
        if (window.leftOut > 0) {
            Summary summary;
            summary.peer = window.peer;
            summary.kind = window.kind;
            summary.count = window.leftOut;
            summary.seconds = window.lastLeftOut - window.start;
            summary.level = window.level;
            summary.tag = window.tag;
            ended.push_back(std::move(summary));
        }
        m_windows.erase(it);
    }
}

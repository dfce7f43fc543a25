#include "Service/Connection/TLATimeBan.h"

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"

Z_DEFINE_CLASS_NAME(TLATimeBan);

namespace {
constexpr char kTag[] = "TLATimeBan";
}

ZRef<TLATimeBan> TLATimeBan::create() { return ZRef<TLATimeBan>(new TLATimeBan); }

void* TLATimeBan::conformsTo(ZClassName name) { return ZConformsToChain<TLATimeBan, ZObject>(this, name); }

bool TLATimeBan::isBanned(const std::string& key, int64_t now, int64_t* remaining) const {
    auto it = m_bans.find(key);
    if (it == m_bans.end() || it->second.bannedUntil <= now)
        return false;
    if (remaining)
        *remaining = it->second.bannedUntil - now;
    return true;
}

void TLATimeBan::clearBan(const std::string& key) {
    ZLog(kTag, this, kZLogDebug, "clearing ban from %s", key.c_str());
    m_bans.erase(key);
}

int64_t TLATimeBan::failures(const std::string& key) const {
    auto it = m_bans.find(key);
    return it == m_bans.end() ? 0 : it->second.failures;
}

void TLATimeBan::pruneIdle(int64_t now) {
    std::erase_if(m_bans, [now](const auto& entry) {
        const Info& info = entry.second;
        return info.bannedUntil <= now && now - info.lastFailure > kIdleRecordLifetime;
    });
    if (m_bans.size() < kMaxRecords)
        return;
    // Still full: the party that failed longest ago makes room.
    auto oldest = std::min_element(m_bans.begin(), m_bans.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    m_bans.erase(oldest);
}

int64_t TLATimeBan::registerFailure(const std::string& key, int64_t now) {
    auto it = m_bans.find(key);
    if (it == m_bans.end()) {
        pruneIdle(now);
        it = m_bans.emplace(key, Info{}).first;
    }
    Info& info = it->second;
    ++info.failures;
    info.lastFailure = now;
    if (info.failures < kBanAfterFailures) {
        ZLog(kTag, this, kZLogDebug, "Failed %d attempt, preparing to ban id %s", static_cast<int>(info.failures), key.c_str());
        return 0;
    }
    info.banDuration = info.banDuration == 0 ? kFirstBan : std::min(info.banDuration * 2, kLongestBan);
    ZLog(kTag, this, kZLogDebug, "Banning id %s for %d seconds", key.c_str(), static_cast<int>(info.banDuration / 1000000));
    info.bannedUntil = now + info.banDuration;
    return info.banDuration;
}

// TLATimeBan: failed authentications per connecting party and the growing
// bans that follow them. A party is named by a key (its scheme and address).
// From the kBanAfterFailures-th failure on, each failure bans the party for
// twice the last ban (2 s first, at most 60 s); a success clears the record.
//
// The table is bounded: records whose last failure lies more than
// kIdleRecordLifetime in the past and whose ban is over are dropped, and at
// kMaxRecords the record with the oldest failure makes room.
//
// Not thread-safe: its owner's lock covers it. Times are monotonic
// microseconds given by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class TLATimeBan : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr int64_t kBanAfterFailures = 6;
    static constexpr int64_t kFirstBan = 2000000;
    static constexpr int64_t kLongestBan = 60000000;
    static constexpr int64_t kIdleRecordLifetime = 3600LL * 1000000;
    static constexpr size_t kMaxRecords = 4096;

    static ZRef<TLATimeBan> create();
    void* conformsTo(ZClassName name) override;

    // Whether the party's ban lasts past now; remaining (when given) is then
    // the microseconds left.
    bool isBanned(const std::string& key, int64_t now, int64_t* remaining) const;
    void clearBan(const std::string& key);
    // Counts one failure; answers the ban it started in microseconds, 0 for
    // none.
    int64_t registerFailure(const std::string& key, int64_t now);
    // The failures counted for the party, 0 without a record.
    int64_t failures(const std::string& key) const;
    size_t recordCount() const { return m_bans.size(); }

protected:
    TLATimeBan() = default;
    ~TLATimeBan() override = default;

private:
    struct Info {
        int64_t failures = 0;
        int64_t bannedUntil = 0;
        int64_t banDuration = 0;
        int64_t lastFailure = 0;
    };
    void pruneIdle(int64_t now);

    std::map<std::string, Info> m_bans;
};

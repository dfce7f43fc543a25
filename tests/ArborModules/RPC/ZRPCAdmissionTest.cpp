#include "ArborModules/RPC/ZRPCAdmission.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kRoot = 0;
constexpr int64_t kService = 990;
constexpr int64_t kAlice = 1000;
constexpr int64_t kMallory = 1001;
constexpr int64_t kUnknown = ZRPCAdmission::kUnknownUser;

struct Case {
    const char* name;
    int32_t maxConnections;
    int32_t maxPerUser;
    std::vector<int64_t> owners;  // oldest first
    int64_t newcomer;
    bool admit;
    int64_t evict;
};

}  // namespace

// Each bound at its edge, who is refused or dropped when every place is
// taken, and that trusted users always fit.
TEST(ZRPCAdmissionTest, DecidesAtEachBound) {
    const Case cases[] = {
        {"room left", 4, 2, {kAlice}, kMallory, true, -1},
        {"per user: one below the limit", 0, 2, {kMallory}, kMallory, true, -1},
        {"per user: at the limit", 0, 2, {kMallory, kMallory}, kMallory, false, -1},
        {"per user: others do not count", 0, 2, {kAlice, kAlice, kMallory}, kMallory, true, -1},
        {"per user: unknown owners are one user", 0, 2, {kUnknown, kUnknown}, kUnknown, false, -1},
        {"per user: root is not counted", 0, 2, {kRoot, kRoot, kRoot}, kRoot, true, -1},
        {"per user: the service's user is not counted", 0, 1, {kService}, kService, true, -1},
        {"total: one place left", 3, 0, {kMallory, kMallory}, kMallory, true, -1},
        {"total: the heaviest user's newcomer is refused", 3, 0, {kMallory, kAlice, kMallory}, kMallory, false, -1},
        {"total: a newcomer tying the heaviest is refused", 4, 0, {kMallory, kMallory, kAlice, kRoot}, kAlice, false,
         -1},
        {"total: another user's newcomer drops the heaviest's newest", 3, 0, {kMallory, kMallory, kMallory}, kAlice,
         true, 2},
        {"total: the newest of the offender, not the newest in all", 4, 0, {kMallory, kMallory, kMallory, kAlice},
         kAlice, true, 2},
        {"total: root makes room", 3, 0, {kAlice, kMallory, kMallory}, kRoot, true, 2},
        {"total: among equals the one with the newer connection goes", 4, 0, {kMallory, kAlice, kAlice, kMallory},
         kRoot, true, 3},
        {"total: trusted held places are never dropped", 3, 0, {kRoot, kService, kMallory}, kRoot, true, 2},
        {"total: only trusted held, an untrusted newcomer is refused", 2, 0, {kRoot, kService}, kAlice, false, -1},
        {"total: only trusted held, a trusted newcomer still fits", 2, 0, {kRoot, kService}, kService, true, -1},
        {"no limits", 0, 0, {kMallory, kMallory, kMallory}, kMallory, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZRPCAdmission admission(c.maxConnections, c.maxPerUser, {0, static_cast<uint32_t>(kService)});
        const ZRPCAdmission::Decision decision = admission.decide(c.owners, c.newcomer);
        EXPECT_EQ(decision.admit, c.admit);
        EXPECT_EQ(decision.evict, c.evict);
    }
}

#include "Platform/Network/ZNetworkReachabilityLinux.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"

namespace {

// The kernel's answer agrees with iproute2's view of the default routes.
TEST(ZNetworkReachabilityLinuxTest, DefaultRouteAgreesWithIproute) {
    const ZPeerOutput v4 = ZRunPeerCommand("ip -4 route show default table main 2>/dev/null");
    const ZPeerOutput v6 = ZRunPeerCommand("ip -6 route show default table main 2>/dev/null");
    if (!v4.ok && !v6.ok)
        GTEST_SKIP() << "iproute2 is not available";
    const bool expected = v4.text.find("default") != std::string::npos || v6.text.find("default") != std::string::npos;
    EXPECT_EQ(expected, ZNetworkReachabilityLinux::hasDefaultRoute());
}

// The registry hands out the netlink back end, which listens and stops
// cleanly when released.
TEST(ZNetworkReachabilityLinuxTest, RegistryCreatesAWatchingBackEnd) {
    ZRef<ZNetworkReachability> reachability = ZCreateInstance<ZNetworkReachability>();
    ASSERT_TRUE(reachability);
    ZNetworkReachabilityLinux* backEnd = ZConformsTo<ZNetworkReachabilityLinux>(reachability.get());
    ASSERT_NE(nullptr, backEnd);
    EXPECT_TRUE(backEnd->isWatching());
}

// Records what the observers are told.
class Values : public ZObject {
public:
    static ZRef<Values> create() { return ZRef<Values>(new Values); }
    void changed(bool hasInternet) { values.push_back(hasInternet); }
    std::vector<bool> values;

protected:
    ~Values() override = default;
};

// Runs the main loop until the last value told is the expected one.
bool runUntilLastValue(const Values& values, bool expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (values.values.empty() || values.values.back() != expected) {
        if (std::chrono::steady_clock::now() > deadline || ZRunLoop::mainRunLoop()->runUntil(0.02).failed())
            return false;
    }
    return true;
}

// A default route added and removed in a private network namespace (a dummy
// or TUN link with an address) reaches the observers live: true, then false.
TEST(ZNetworkReachabilityLinuxTest, RouteChangesReachTheObservers) {
    constexpr int kNoNamespace = 77;
    const int result = ZRunInChild([] {
        if (unshare(CLONE_NEWNET) != 0)
            return kNoNamespace;
        // A dummy link, or a TUN link where the dummy driver is missing.
        if (!ZRunPeerCommand("ip link set lo up && (ip link add rt0 type dummy 2>/dev/null || "
                             "ip tuntap add rt0 mode tun) && ip link set rt0 up && ip addr add 10.99.0.1/24 dev rt0")
                 .ok)
            return kNoNamespace;
        ZRef<ZNetworkReachability> reachability = ZCreateInstance<ZNetworkReachability>();
        ZNetworkReachabilityLinux* backEnd = ZConformsTo<ZNetworkReachabilityLinux>(reachability.get());
        if (!backEnd || !backEnd->isWatching())
            return 1;
        if (ZNetworkReachabilityLinux::hasDefaultRoute())
            return 2;  // a new namespace has no default route
        ZRef<Values> values = Values::create();
        reachability->reachabilityObservers.add(ZSelector::createWithMethod(values.get(), &Values::changed));
        if (!ZRunPeerCommand("ip route add default via 10.99.0.2 dev rt0").ok || !runUntilLastValue(*values, true))
            return 3;
        if (!ZRunPeerCommand("ip route del default").ok || !runUntilLastValue(*values, false))
            return 4;
        reachability->reachabilityObservers.removeCallbacksForTarget(values.get());
        return 0;
    });
    if (result == kNoNamespace) {
        const char* ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "no private network namespace with a dummy or TUN link could be made";
        GTEST_SKIP() << "no private network namespace with a dummy or TUN link could be made (needs root)";
    }
    EXPECT_EQ(0, result) << "1: no watcher, 2: a default route already, 3: the added route was not told, "
                            "4: the removed route was not told";
}

}  // namespace

#include "Platform/Network/ZNetworkReachabilityLinux.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"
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

}  // namespace

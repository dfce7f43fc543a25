#include "PlatformBackends/ArborModules/Network/ZNetworkReachabilityLinux.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"

namespace {

constexpr int kNoNamespace = 77;

// In a new network namespace, a veth e1 whose peer p1 is up (so e1 has a
// carrier), both without addresses; false when that cannot be made.
bool enterNamespaceWithLink() {
    return unshare(CLONE_NEWNET) == 0 &&
           ZRunPeerCommand("ip link set lo up && ip link add e1 type veth peer name p1 && "
                           "ip link set p1 addrgenmode none && ip link set p1 up && ip link set e1 up")
               .ok;
}

void skipWithoutNamespaces() {
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0)
        FAIL() << "no private network namespace with a veth link could be made";
    GTEST_SKIP() << "no private network namespace with a veth link could be made (needs root)";
}

// Each state is built in a namespace of its own: Internet needs a default
// route and a global address of the same family.
TEST(ZNetworkReachabilityLinuxTest, InternetNeedsADefaultRouteAndAGlobalAddressOfOneFamily) {
    struct Case {
        const char* what;
        const char* commands;
        bool hasInternet;
    };
    const Case cases[] = {
        {"nothing", "true", false},
        {"IPv4 address and default route", "ip addr add 10.9.0.1/24 dev e1 && ip route add default via 10.9.0.2",
         true},
        {"IPv4 address without a default route", "ip addr add 10.9.0.1/24 dev e1", false},
        {"IPv4 default route without an address", "ip route add default dev e1", false},
        {"IPv6 only", "ip addr add 2001:db8::1/64 dev e1 nodad && ip -6 route add default via 2001:db8::2", true},
        {"IPv6 link-local only",
         "ip addr add fe80::1/64 dev e1 nodad && ip -6 route add default via fe80::2 dev e1", false},
        {"an IPv4 route with only an IPv6 global address",
         "ip addr add 2001:db8::1/64 dev e1 nodad && ip route add default dev e1", false},
        {"IPv4 default route in another table", "ip addr add 10.9.0.1/24 dev e1 && "
                                                "ip route add default via 10.9.0.2 table 100", false},
    };
    for (const Case& c : cases) {
        const int result = ZRunInChild([&c] {
            if (!enterNamespaceWithLink())
                return kNoNamespace;
            if (!ZRunPeerCommand(c.commands).ok)
                return 2;
            return ZNetworkReachabilityLinux::hasInternet() ? 1 : 0;
        });
        if (result == kNoNamespace)
            return skipWithoutNamespaces();
        EXPECT_EQ(c.hasInternet ? 1 : 0, result) << c.what << " (2: the state could not be built)";
    }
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

// Changes made in a private namespace reach the observers on the main run
// loop: true when a default route joins the address, false when it goes;
// an object that was released hears nothing more.
TEST(ZNetworkReachabilityLinuxTest, ChangesReachTheObserversOfLiveObjectsOnly) {
    const int result = ZRunInChild([] {
        if (!enterNamespaceWithLink())
            return kNoNamespace;
        ZRef<ZNetworkReachability> first = ZCreateInstance<ZNetworkReachability>();
        ZRef<ZNetworkReachability> second = ZCreateInstance<ZNetworkReachability>();
        if (!first || !second || !ZConformsTo<ZNetworkReachabilityLinux>(first.get())->isWatching())
            return 1;
        ZRef<Values> firstValues = Values::create();
        ZRef<Values> secondValues = Values::create();
        first->reachabilityObservers.add(ZSelector::createWithMethod(firstValues.get(), &Values::changed));
        second->reachabilityObservers.add(ZSelector::createWithMethod(secondValues.get(), &Values::changed));
        if (!ZRunPeerCommand("ip addr add 10.9.0.1/24 dev e1 && ip route add default via 10.9.0.2").ok ||
            !runUntilLastValue(*firstValues, true))
            return 2;
        if (!ZRunPeerCommand("ip route del default").ok || !runUntilLastValue(*firstValues, false))
            return 3;
        const size_t toldBefore = firstValues->values.size();
        first = nullptr;
        if (!ZRunPeerCommand("ip route add default via 10.9.0.2").ok || !runUntilLastValue(*secondValues, true))
            return 4;
        // The released object's entry came first: had it stayed, it would
        // have been told in the same delivery.
        if (firstValues->values.size() != toldBefore)
            return 5;
        return 0;
    });
    if (result == kNoNamespace)
        return skipWithoutNamespaces();
    EXPECT_EQ(0, result) << "1: no watcher, 2: the added route was not told, 3: the removed route was not told, "
                            "4: the second object was not told, 5: the released object was told";
}

}  // namespace

#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Agent/RPC/TLUserServerEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr const char* kMachine = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";
constexpr const char* kUser = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";

int32_t portOf(TLAgentDaemonEndpoint* provider) {
    ZRef<ZSocketEndpoint> endpoint = provider->endpoint();
    if (!endpoint)
        return -1;
    EXPECT_EQ(ZTestText(endpoint->address()->stringValue()), "127.0.0.1");
    return endpoint->port();
}

}  // namespace

// The machine value, then the machine hive's public copy, then the user's
// value; anything that is no port counts as none.
TEST(TLAgentDaemonEndpointRegistryTest, ReadsMachineThenPublicCopyThenUser) {
    struct Case {
        const char* name;
        ZRef<ZObject> machine, publicOnly, user;
        int32_t expected;
    };
    auto n = [](int64_t v) -> ZRef<ZObject> { return ZNumber::numberWithLongLong(v); };
    const Case cases[] = {
        {"none", nullptr, nullptr, nullptr, -1},
        {"machine", n(4001), nullptr, n(4003), 4001},
        {"user", nullptr, nullptr, n(4003), 4003},
        {"machine text is no port", ZTestString("4001"), nullptr, n(4003), 4003},
        {"port 0", n(0), nullptr, nullptr, -1},
        {"port 65536", n(65536), nullptr, nullptr, -1},
        {"port 65535", n(65535), nullptr, nullptr, 65535},
        // Last: without root it ends the test.
        {"public copy", nullptr, n(4002), n(4003), 4002},
    };
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ASSERT_TRUE(registry);
    ZRef<TLAgentDaemonEndpointRegistry> provider = TLAgentDaemonEndpointRegistry::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRegistryTestRoots roots;
        if (c.machine) {
            ASSERT_TRUE(registry->setValueAtPath(c.machine.get(), ZTestString(kMachine).get()).ok());
        }
        if (c.user) {
            ASSERT_TRUE(registry->setValueAtPath(c.user.get(), ZTestString(kUser).get()).ok());
        }
        if (c.publicOnly) {
            if (geteuid() != 0)
                GTEST_SKIP() << "only root publishes machine values";
            // Published by root, then gone from the machine hive itself.
            ASSERT_TRUE(registry->setPublicValueAtPath(c.publicOnly.get(), ZTestString(kMachine).get()).ok());
            ZRef<ZRegistryKey> key;
            ASSERT_TRUE(ZRegistryKey::createKey(ZRegistryHive::localMachine,
                                                ZTestString("SOFTWARE\\Quorvel\\Telvane Agent").get(), key)
                            .ok());
            ASSERT_TRUE(key->deleteValue(ZTestString("kTLWardenPort").get()).ok());
            EXPECT_EQ(key->queryValue(ZTestString("kTLWardenPort").get(), nullptr, nullptr).code(), kZErrFileNotFound);
        }
        EXPECT_EQ(portOf(provider.get()), c.expected);
    }
}

TEST(TLAgentDaemonEndpointRegistryTest, UserServerListensOnLoopbackWithAChosenPort) {
    ZRef<ZSocketEndpoint> endpoint = TLUserServerEndpoint::create()->endpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(ZTestText(endpoint->address()->stringValue()), "127.0.0.1");
    EXPECT_EQ(endpoint->port(), 0);
}

// The session, auth and system-action interfaces reach the platform's
// implementations through the class registry in this program too.
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sessions/ZSystemAuth.h"
#include "ArborFoundation/Sessions/ZSystemSessionDesktopHelper.h"
#include "ArborFoundation/System/ZSystemActions.h"

namespace {

TEST(ZSystemSessionsManagerTest, EachInterfaceHasOneRegisteredImplementation) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    for (ZClassName name : {ZSystemSessionsManager::kClassName, ZSystemAuth::kClassName, ZSystemActions::kClassName,
                            ZSystemSessionDesktopHelper::kClassName})
        EXPECT_EQ(registry->implementationCount(true, name), 1) << name;

    ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager.get(), ZSystemSessionsManager::sharedManager().get());
    EXPECT_TRUE(ZSystemSessionDesktopHelper::sharedHelper());
    ZRef<ZSystemActions> actions = ZSystemActions::create();
    ASSERT_TRUE(actions);
    EXPECT_NE(actions.get(), ZSystemActions::create().get());
    EXPECT_TRUE(ZSystemAuth::create());
}

}  // namespace

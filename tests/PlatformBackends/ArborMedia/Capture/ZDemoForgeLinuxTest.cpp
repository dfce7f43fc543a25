#include "PlatformBackends/ArborMedia/Capture/ZDemoForgeLinux.h"

#include <gtest/gtest.h>

#include "ArborMedia/Capture/ZBitbltThread.h"
#include "ArborMedia/Capture/ZCaptureThreadManager.h"
#include "ArborMedia/Capture/ZDemoForgeThread.h"
#include "PlatformBackends/ArborMedia/Capture/ZBitbltThreadX11.h"

TEST(ZDemoForgeLinuxTest, NoMirrorDeviceSoScreenCopiesAreCurrent) {
    ZRef<ZDemoForge> driver = ZDemoForge::create();
    ASSERT_TRUE(ZConformsTo<ZDemoForgeLinux>(driver));
    EXPECT_EQ(driver->findMirrorDevice(), kZErrNotFound);
    EXPECT_EQ(driver->mapDriverMemory(/*expectFrameBuffer=*/true), kZErrNotFound);
    EXPECT_FALSE(driver->changeBuffer());
    EXPECT_FALSE(driver->frameBuffer());

    // The process's manager: the mirror thread exists but is never current.
    ZRef<ZCaptureThreadManager> manager = ZCaptureThreadManager::sharedManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->isDemoForgeEnabled());
    EXPECT_TRUE(ZConformsTo<ZDemoForgeThread>(manager->mirrorThread()));
    ZRef<ZCaptureThread> current = manager->currentThread();
    EXPECT_TRUE(ZConformsTo<ZBitbltThreadX11>(current));
    EXPECT_EQ(current, manager->bitbltThread());
}

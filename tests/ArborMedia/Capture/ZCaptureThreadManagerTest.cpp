#include "ArborMedia/Capture/ZCaptureThreadManager.h"

#include <gtest/gtest.h>

#include "ArborMedia/Capture/ZCaptureTestThread.h"

namespace {

int s_mirrorsMade = 0;

ZRef<ZCaptureThread> makeMirror() {
    ++s_mirrorsMade;
    return ZRef<ZCaptureThread>(ZScriptedCaptureThread::make("DemoForge").get());
}

}  // namespace

TEST(ZCaptureThreadManagerTest, CurrentThreadFollowsForceAndMirrorState) {
    s_mirrorsMade = 0;
    ZRef<ZScriptedCaptureThread> bitblt = ZScriptedCaptureThread::make("Bitblt");
    ZRef<ZCaptureThreadManager> manager = ZCaptureThreadManager::managerWithThreads(
        ZRef<ZCaptureThread>(bitblt.get()), &makeMirror, /*isMirrorEnabled=*/true);
    ASSERT_EQ(s_mirrorsMade, 1);
    ZRef<ZCaptureThread> mirror = manager->mirrorThread();
    ASSERT_TRUE(mirror);
    EXPECT_EQ(manager->currentThread(), mirror);

    // Forcing drops the mirror; lifting the force makes one new mirror, and
    // lifting it again makes none.
    manager->setForceBitblt(true);
    EXPECT_TRUE(manager->isForceBitblt());
    EXPECT_FALSE(manager->mirrorThread());
    EXPECT_EQ(manager->currentThread().get(), bitblt.get());
    manager->setForceBitblt(false);
    EXPECT_EQ(s_mirrorsMade, 2);
    manager->setForceBitblt(false);
    EXPECT_EQ(s_mirrorsMade, 2);
    mirror = manager->mirrorThread();
    ASSERT_TRUE(mirror);
    EXPECT_EQ(manager->currentThread(), mirror);

    // A screen-copy failure is the caller's to report; the mirror's is
    // absorbed and ends mirror capture while the mirror thread stays.
    EXPECT_TRUE(manager->reportFailure(ZRef<ZCaptureThread>(bitblt.get()), -1));
    EXPECT_EQ(manager->currentThread(), mirror);
    EXPECT_TRUE(manager->reportFailure(ZRef<ZCaptureThread>(ZScriptedCaptureThread::make("Other").get()), -1));
    EXPECT_FALSE(manager->reportFailure(mirror, -2));
    EXPECT_FALSE(manager->isDemoForgeEnabled());
    EXPECT_EQ(manager->currentThread().get(), bitblt.get());
    EXPECT_EQ(manager->mirrorThread(), mirror);

    // Only an explicit switch turns the mirror on again.
    manager->setDemoForgeEnabled(true);
    EXPECT_EQ(manager->currentThread(), mirror);
}

TEST(ZCaptureThreadManagerTest, ADisabledMirrorIsNeverCurrent) {
    s_mirrorsMade = 0;
    ZRef<ZScriptedCaptureThread> bitblt = ZScriptedCaptureThread::make("Bitblt");
    ZRef<ZCaptureThreadManager> manager = ZCaptureThreadManager::managerWithThreads(
        ZRef<ZCaptureThread>(bitblt.get()), &makeMirror, /*isMirrorEnabled=*/false);
    EXPECT_TRUE(manager->mirrorThread());
    EXPECT_EQ(manager->currentThread().get(), bitblt.get());
    EXPECT_FALSE(manager->isDemoForgeEnabled());
}

// The capture device's user count on this system, where the switcher holds
// no device.
#include "Engine/TLP/Sound/TLPSoundSwitcher.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborMedia/Audio/ZAudioDevice.h"
#include "Support/ZLogCapture.h"

TEST(TLPSoundSwitcherTest, CountsItsUsersAndHandsOutNoDevice) {
    ZLogCapture log;
    ZRef<TLPSoundSwitcher> switcher = TLPSoundSwitcher::shared();
    ASSERT_TRUE(switcher);
    EXPECT_EQ(switcher, TLPSoundSwitcher::shared());
    ZRef<ZAudioDevice> device;
    ASSERT_EQ(switcher->switchOn(device), kZOK);
    EXPECT_FALSE(device);  // this system hands out no device
    EXPECT_EQ(switcher->useCount(), 1);
    // In use without a device: a further user is refused.
    EXPECT_EQ(switcher->switchOn(device), TLPSoundSwitcher::kErrSwitchOn);
    EXPECT_EQ(switcher->useCount(), 1);
    switcher->switchOff();
    EXPECT_EQ(switcher->useCount(), 0);
    EXPECT_NE(log.text().find("switched off"), std::string::npos);
    EXPECT_EQ(log.text().find("Setting back default audio device"), std::string::npos);
    // An unmatched switch-off counts nothing.
    switcher->switchOff();
    EXPECT_EQ(switcher->useCount(), 0);
}

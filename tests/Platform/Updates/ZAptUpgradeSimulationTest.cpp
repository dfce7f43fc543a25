#include "Platform/Updates/ZAptUpgradeSimulation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZAptUpgradeSimulation, InstallCountOfCompleteOutputsOnly) {
    const std::string summary = "2 upgraded, 1 newly installed, 0 to remove and 0 not upgraded.\n";
    const std::string installs = "Inst alpha [1.0] (2.0 localhost [all])\nInst beta [1.0] (1.5 localhost [all])\n"
                                 "Inst delta (1.0 localhost [all])\nConf alpha (2.0 localhost [all])\n";
    const struct {
        std::string output;
        bool isComplete;
        uint32_t count;
    } cases[] = {
        {"Reading package lists...\n" + summary + installs, true, 3},
        {"0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.", true, 0},
        {installs, false, 0},                                   // no summary
        {summary + "Inst alpha [1.0] (2.0 localhost [all])\n", false, 0},  // summary disagrees
        {"4294967296 upgraded, 0 newly installed, 0 to remove\n", false, 0},
        {"2 upgraded, 1 newly installed\n" + installs, false, 0},  // summary cut short
        {summary + "Inst\nInstalling alpha\n" + installs, true, 3},
        {"", false, 0},
        {std::string("2 upgraded, 1 newly installed, \0", 32) + installs, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        uint32_t count = 77;
        EXPECT_EQ(ZAptUpgradeSimulation::installCount(c.output, count), c.isComplete);
        EXPECT_EQ(count, c.isComplete ? c.count : 77u);
    }
}

}  // namespace

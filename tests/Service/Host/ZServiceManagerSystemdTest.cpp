#include "Service/Host/ZServiceManagerSystemd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/Host/TLWardenTestProcess.h"

namespace {

using warden_test::exitStatusOf;
using warden_test::Folder;
using warden_test::Process;

constexpr double kCommandSeconds = 60;

}  // namespace

TEST(ZServiceManagerSystemd, ExecStartEscapesSpecifiersAndRefusesNewLines) {
    struct Case {
        const char* line;
        bool isAccepted;
        const char* text;
    };
    const Case cases[] = {
        {"\"/opt/t/Warden\" --service", true, "\"/opt/t/Warden\" --service"},
        {"\"/opt/t/Warden\" --service \"100% $HOME\"", true, "\"/opt/t/Warden\" --service \"100%% $$HOME\""},
        {"\"/opt/t/Warden\" --service\nExecStartPre=/bin/sh", false, ""},
        {"\"/opt/t/Warden\" --service\r", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(ZServiceManagerSystemd::execStartText(c.line, text), c.isAccepted) << c.line;
        if (c.isAccepted) {
            EXPECT_EQ(text, c.text);
        }
    }
}

// Where systemd runs, the commands write the unit and call systemctl; in dry
// run the calls are only logged. The unit systemd would load passes
// systemd-analyze verify.
TEST(ZServiceManagerSystemd, TheCommandsWriteAVerifiedUnitAndCallSystemctl) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<std::pair<std::string, std::string>> dryRun = {{"TELVANE_SYSTEMD_DRY_RUN", "1"}};
    const std::string unit = folder.machineRoot() + "/etc/systemd/system/TelvaneWarden.service";
    {
        Process install(folder, {"--service:install", "--zloglevel=info", "100% sure"}, dryRun);
        ASSERT_EQ(install.waitForExit(kCommandSeconds), 0) << install.output();
        EXPECT_TRUE(install.saw("dry run: systemctl enable TelvaneWarden.service"));
    }
    const std::string text = ZReadFile(unit);
    for (const std::string& line :
         {std::string("Type=notify"), std::string("Restart=on-failure"), std::string("RestartSec=10000ms"),
          std::string("WantedBy=multi-user.target"),
          std::string("Description=Allows Telvane and Telvane Atrium to connect to this computer"),
          "ExecStart=\"" + folder.program() + "\" --service --zloglevel=info \"100%% sure\""}) {
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    }
    {
        Process verify(std::vector<std::string>{"systemd-analyze", "verify", unit});
        EXPECT_EQ(verify.waitForExit(kCommandSeconds), 0) << verify.output();
    }

    struct Step {
        const char* command;
        int exitStatus;
        const char* line;
    };
    const Step steps[] = {
        {"--service:install", exitStatusOf(kZErrServiceExists), "command failed with result -550 Service: exists"},
        {"--service:query", 0, "  Start Type: 0x2"},
        {"--service:start", 0, "dry run: systemctl start TelvaneWarden.service"},
        {"--service:stop", 0, "Service is already stopped."},
        {"--service:uninstall", 0, "dry run: systemctl disable TelvaneWarden.service"},
        {"--service:uninstall", exitStatusOf(kZErrServiceDoesNotExist),
         "command failed with result -552 Service: does not exist"},
    };
    for (const Step& step : steps) {
        Process run(folder, {step.command}, dryRun);
        EXPECT_EQ(run.waitForExit(kCommandSeconds), step.exitStatus) << step.command;
        EXPECT_TRUE(run.saw(step.line)) << step.command << "\n" << run.output();
    }
    EXPECT_FALSE(ZPathExists(unit));
}

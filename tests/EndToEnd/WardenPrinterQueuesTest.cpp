// The virtual printers Warden, as root, makes in a private CUPS scheduler
// for the agents of a user other than root (uid 65534, with a graphical
// session of its own beside root's at the console): a user gets a few at
// most, under names lpadmin takes as they are; they go when the agent's
// connection ends, and those still asked for when Warden stops. A queue the
// user did not ask for, or one that was there before, stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "EndToEnd/PrivatePrintingMachine.h"
#include "EndToEnd/WardenWithTrayAgentTest.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Support/ZCupsServer.h"

namespace {

using namespace warden_e2e;

constexpr char kUserPort[] = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";
constexpr size_t kQueuesPerUser = 8;  // what the service grants one user

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The results of the printer replies an agent of the rpc_agents.py process
// got, in order.
std::vector<int> printerResults(const std::string& output, const std::string& agent) {
    std::vector<int> results;
    const std::string line = "\n" + agent + " {\"msg\": \"";
    const std::string key = "\"printerResult\": ";
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
        const size_t end = output.find('\n', at + 1);
        const size_t value = output.find(key, at);
        if (value != std::string::npos && value < end)
            results.push_back(std::atoi(output.c_str() + value + key.size()));
    }
    return results;
}

TEST(WardenPrinterQueuesTest, AUsersQueuesGoWithItsAgentAndWithWarden) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs the service and acts as another user";
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    PrivateMachineView view;
    std::string why;
    ASSERT_TRUE(view.start(folder.path(), {}, {{"1", 0, "root", "", true}, {"2", 65534, "nobody", "", false}}, why))
        << why;
    std::string serverBin;
    ASSERT_TRUE(placePrinterPackage(folder, serverBin, why)) << why;
    ZCupsServer cups;
    ASSERT_TRUE(cups.start(why, 20, serverBin, view.prefix())) << why;

    // Warden in a console, its cloud agent left stopped.
    ASSERT_TRUE(writeFile(folder / "settings.tlasettings", "should_connect_after_start=false\nenable_auto_update=false\n",
                          0600));
    Process warden(folder, {}, {{"CUPS_SERVER", cups.socket()}}, view.prefix());
    ASSERT_TRUE(warden.waitFor("starting local server at", kStartSeconds)) << warden.output();
    EXPECT_TRUE(warden.saw("printer driver installed")) << warden.output();
    ZRef<ZNumber> port(ZConformsTo<ZNumber>(
        ZFileManagerRegistry::manager()->valueAtPath(ZString::constant(kUserPort).get()).get()));
    ASSERT_TRUE(port);
    // A virtual printer root made before.
    ASSERT_TRUE(cups.run("lpadmin -p Kept_Queue -E -v tvpr:/kept").ok);

    Process agents({"/usr/bin/python3", sourceDir() + "/tests/Service/RPC/rpc_agents.py"});
    const auto checkIn = [&](const std::string& name, const std::string& session, bool asNobody) {
        ASSERT_TRUE(agents.writeLine("open " + name + " " + std::to_string(port->intValue()) + (asNobody ? " nobody" : "")));
        ASSERT_TRUE(agents.writeLine("send " + name + " {\"msg\": \"updateState\", \"systemSessionID\": \"" + session +
                                     "\", \"role\": \"remoteControl\"}"));
        ASSERT_TRUE(agents.waitFor(name + " {\"agentSettings\": {", kStartSeconds, {&warden}))
            << agents.output() << warden.output();
    };
    const auto ask = [&](const std::string& name, bool isAdd, const std::string& printer) {
        ASSERT_TRUE(agents.writeLine("send " + name + " {\"msg\": \"" + (isAdd ? "addPrinter" : "removePrinter") +
                                     "\", \"systemName\": \"" + printer + "\"" +
                                     (isAdd ? ", \"humanName\": \"Telvane Virtual Printer\"}" : "}")));
    };
    // Everything the agent sent before is handled once this is answered.
    std::map<std::string, size_t> acks;  // by agent
    const auto settle = [&](const std::string& name) {
        ASSERT_TRUE(agents.writeLine("send " + name + " {\"msg\": \"chatMessage\"}"));
        const size_t wanted = ++acks[name];
        const std::string ack = "\n" + name + " {\"msg\": \"ack\"}";
        const double end = warden_test::monotonicNow() + kStartSeconds;
        size_t seen = 0;
        while ((seen = occurrences(agents.output(), ack)) < wanted && warden_test::monotonicNow() < end)
            (void)agents.waitFor("\x01", 0.2, {&warden});  // reads both outputs meanwhile
        ASSERT_EQ(seen, wanted) << agents.output() << warden.output();
    };

    ASSERT_NO_FATAL_FAILURE(checkIn("root", "1", false));
    ASSERT_NO_FATAL_FAILURE(checkIn("nobody", "2", true));
    ask("root", true, "Root_Queue");
    // Names lpadmin would not take as they are.
    for (const std::string& name : {std::string("Nobody/Queue"), std::string("Nobody Queue"), std::string("-Nobody"),
                                    std::string("Nobody#Queue"), std::string("Tab\\tQueue"), std::string(128, 'N')})
        ask("nobody", true, name);
    // A queue that was there before stays, and so does one the user did not
    // ask for.
    ask("nobody", true, "Kept_Queue");
    ask("nobody", false, "Kept_Queue");
    ask("nobody", false, "Root_Queue");
    // Ten queues asked for: the first few are made.
    for (int i = 0; i < 10; ++i)
        ask("nobody", true, "Nobody_Queue_" + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(settle("nobody"));
    std::vector<int> expected(6, kZErrInvalidArguments);
    expected.insert(expected.end(), {kZOK, kZOK, kZErrNoPermission});
    expected.insert(expected.end(), kQueuesPerUser, kZOK);
    expected.insert(expected.end(), 10 - kQueuesPerUser, kZErrNoPermission);
    EXPECT_EQ(printerResults(agents.output(), "nobody"), expected) << agents.output();
    EXPECT_EQ(printerResults(agents.output(), "root"), std::vector<int>{kZOK}) << agents.output();
    std::set<std::string> made = {"Kept_Queue", "Root_Queue"};
    for (size_t i = 0; i < kQueuesPerUser; ++i)
        made.insert("Nobody_Queue_" + std::to_string(i));
    EXPECT_EQ(cups.queueNames(), made);
    EXPECT_TRUE(warden.saw("addPrinter refused: uid 65534 named no printer (12 bytes)")) << warden.output();
    EXPECT_TRUE(warden.saw("addPrinter Nobody_Queue_8 refused: uid 65534 asks for 8 printers already"))
        << warden.output();
    EXPECT_TRUE(warden.saw("removePrinter Root_Queue refused: uid 65534 did not ask for it")) << warden.output();

    // The agent leaves: its queues go. Root's agent is answered after the
    // last of them went.
    ASSERT_TRUE(agents.writeLine("close nobody"));
    ASSERT_TRUE(warden.waitFor("Removing printer Nobody_Queue_" + std::to_string(kQueuesPerUser - 1), kStartSeconds,
                               {&agents}))
        << warden.output();
    ASSERT_NO_FATAL_FAILURE(settle("root"));
    EXPECT_EQ(cups.queueNames(), (std::set<std::string>{"Kept_Queue", "Root_Queue"}));

    // Warden stops while an agent of the user still asks for a queue: every
    // queue it made goes, root's too.
    ASSERT_NO_FATAL_FAILURE(checkIn("again", "2", true));
    ask("again", true, "Nobody_Queue_A");
    ASSERT_NO_FATAL_FAILURE(settle("again"));
    EXPECT_EQ(printerResults(agents.output(), "again"), std::vector<int>{kZOK}) << agents.output();
    EXPECT_EQ(cups.queueNames(), (std::set<std::string>{"Kept_Queue", "Nobody_Queue_A", "Root_Queue"}));
    warden.signal(SIGINT);
    EXPECT_EQ(warden.waitForExit(kStartSeconds), 255) << warden.output();
    EXPECT_EQ(cups.queueNames(), std::set<std::string>{"Kept_Queue"});
    EXPECT_EQ(cups.run("lpstat -v Kept_Queue").text, "device for Kept_Queue: tvpr:/kept\n");
}

}  // namespace

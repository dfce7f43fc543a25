#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterConnection.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterRecords.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"

using namespace TLVirtualPrinterTest;

TEST(TLVirtualPrinterBackendTest, RecordsAreWhatTheIntakeReads) {
    struct Case {
        std::string title;
        std::string label;  // the title cut to 41 bytes at a character boundary
    } cases[] = {
        {"report", "report"},
        {std::string(60, 'a'), std::string(41, 'a')},
        // "é" is two bytes: the 41st byte would split one.
        {std::string(40, 'a') + "\xC3\xA9" + "tail", std::string(40, 'a')},
    };
    for (const Case& c : cases) {
        ZRef<TLVirtualPrinterServer> server =
            TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
        ZRef<Probe> probe = ZMakeRef(new Probe);
        server->jobCallbacks.add(ZSelector::createWithMethod(probe.get(), &Probe::onJob));
        ZRef<TLVirtualPrinterConnection> connection = TLVirtualPrinterConnection::create(server.get(), nullptr);
        const std::vector<uint8_t> pdf = {'%', 'P', 'D', 'F'};
        const std::vector<uint8_t> records = TLVirtualPrinterBackend::jobRecords(42, c.title, "Telvane_Printer", pdf);
        ASSERT_EQ(connection->receiveBytes(records.data(), records.size()), kZOK);
        std::vector<Probe::Job> jobs = probe->jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].printer, "Telvane_Printer");
        EXPECT_EQ(jobs[0].job->jobId(), 42u);
        EXPECT_EQ(bytesOf(jobs[0].job->renditionNamed("PDF").get()), "%PDF");
        EXPECT_EQ(text(jobs[0].job->attributes()->label.get()), c.label);
    }
}

TEST(TLVirtualPrinterBackendTest, ArgumentsAsCUPSPassesThem) {
    std::string output;
    char name[] = "tvpr";
    char* discovery[] = {name, nullptr};
    EXPECT_EQ(TLVirtualPrinterBackend::run(1, discovery, -1, output), TLVirtualPrinterBackend::kExitOK);
    EXPECT_EQ(output, "direct tvpr \"Telvane Virtual Printer\" \"Telvane Virtual Printer\"\n");
    char id[] = "1", user[] = "no-such-user-here", title[] = "t", copies[] = "1", options[] = "";
    char* job[] = {name, id, user, title, copies, options, nullptr};
    EXPECT_EQ(TLVirtualPrinterBackend::run(6, job, -1, output), TLVirtualPrinterBackend::kExitFailed);
    char* tooFew[] = {name, id, nullptr};
    EXPECT_EQ(TLVirtualPrinterBackend::run(2, tooFew, -1, output), TLVirtualPrinterBackend::kExitFailed);
}

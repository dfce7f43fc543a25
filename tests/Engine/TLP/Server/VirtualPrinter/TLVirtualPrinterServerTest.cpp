#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterSystemLinux.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterLoopback.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterRecords.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZTemporaryDirectory.h"

using namespace TLVirtualPrinterTest;

namespace {

// An intake serving this test's user, its port recorded in a private hive.
struct Fixture {
    ZTemporaryDirectory hive;
    LoopThread loop;
    ZRef<TLVirtualPrinterSystem> system = ZCreateInstance<TLVirtualPrinterSystem>();
    ZRef<TLVirtualPrinterServer> server = TLVirtualPrinterServer::createWithSystem(system.get());
    ZRef<Probe> probe = ZMakeRef(new Probe);

    Fixture() {
        ZRegistrySetUserRoot(ZString::stringWithUTF8String(hive.path().c_str()).get());
        server->jobCallbacks.add(ZSelector::createWithMethod(probe.get(), &Probe::onJob));
        server->setAllowedPeerUserId(static_cast<uint32_t>(getuid()));
        int port = 0;
        const int fd = listenOnFreePort(port);
        if (fd >= 0)
            close(fd);
        if (auto* linux = ZConformsTo<TLVirtualPrinterSystemLinux>(system.get()))
            linux->setFirstPort(port);
    }
    ~Fixture() {
        server->stop();
        ZRegistrySetUserRoot(nullptr);
    }
};

}  // namespace

TEST(TLVirtualPrinterServerTest, ConnectionIsRemovedAfterItsJob) {
    struct Case {
        const char* name;
        bool sendsMoreAfterJob;  // else the backend closes
    } cases[] = {{"closed after the job", false}, {"more bytes after the job", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_EQ(f.server->start(f.loop.loop.get()), kZOK);
        const int fd = connectTo(f.server->listeningPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, jobRecords(std::string("PDF\0", 4), "%PDF-1.4")));
        ASSERT_TRUE(TLPTest::waitUntil([&] { return f.probe->jobs().size() == 1; }));
        EXPECT_EQ(bytesOf(f.probe->jobs()[0].job->renditionNamed("PDF").get()), "%PDF-1.4");
        if (c.sendsMoreAfterJob) {
            ASSERT_TRUE(sendAll(fd, "more"));
            EXPECT_TRUE(closedByPeer(fd, TLPTest::kSoonSeconds));
        } else {
            shutdown(fd, SHUT_WR);
        }
        EXPECT_TRUE(TLPTest::waitUntil([&] { return f.server->connectionCount() == 0; }));
        close(fd);
    }
}

TEST(TLVirtualPrinterServerTest, ConnectionsOfOtherUsersAreRefused) {
    Fixture f;
    f.server->setAllowedPeerUserId(static_cast<uint32_t>(getuid()) + 1);
    ASSERT_EQ(f.server->start(f.loop.loop.get()), kZOK);
    const int fd = connectTo(f.server->listeningPort());
    ASSERT_GE(fd, 0);
    (void)sendAll(fd, jobRecords(std::string("PDF\0", 4), "x"));  // may fail once the intake has closed it
    EXPECT_TRUE(closedByPeer(fd, TLPTest::kSoonSeconds));
    close(fd);
    EXPECT_TRUE(f.probe->jobs().empty());
    EXPECT_EQ(f.server->connectionCount(), 0u);
}

TEST(TLVirtualPrinterServerTest, IntakeStopsWithItsLastUser) {
    Fixture f;
    ASSERT_EQ(f.server->start(f.loop.loop.get()), kZOK);
    const int port = f.server->listeningPort();
    ASSERT_GT(port, 0);
    ASSERT_EQ(f.server->start(f.loop.loop.get()), kZOK);
    EXPECT_EQ(f.server->listeningPort(), port);  // a second user shares the listener
    f.server->stop();
    const int fd = connectTo(port);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    f.server->stop();
    EXPECT_EQ(f.server->listeningPort(), 0);
    EXPECT_LT(connectTo(port), 0);
}

TEST(TLVirtualPrinterServerTest, SharedServerComesFromTheRegistry) {
    ZRef<TLVirtualPrinterServer> shared = TLVirtualPrinterServer::sharedServer();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), TLVirtualPrinterServer::sharedServer().get());
    EXPECT_TRUE(ZConformsTo<TLVirtualPrinterSystemLinux>(shared->system()));
}

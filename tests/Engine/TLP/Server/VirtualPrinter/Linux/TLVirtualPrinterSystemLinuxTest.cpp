#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterSystemLinux.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterLoopback.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZTemporaryDirectory.h"

using namespace TLVirtualPrinterTest;

namespace {

// The port recorded for this process's user, or -1.
int64_t recordedPort() {
    ZRef<ZRegistryKey> key;
    if (ZRegistryKey::openKey(ZRegistryHive::currentUser,
                              ZString::stringWithUTF8String(TLVirtualPrinterSystemLinux::kPortsKey).get(), key)
            .failed())
        return -1;
    ZRegistryValueType type = 0;
    ZRef<ZData> data;
    if (key->queryValue(ZString::stringWithUTF8String(getpwuid(geteuid())->pw_name).get(), &type, &data).failed() ||
        type != kZRegistryTypeDWord || !data || data->length() != 4)
        return -1;
    const auto* b = static_cast<const uint8_t*>(data->bytes());
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<int64_t>(b[3]) << 24;
}

}  // namespace

TEST(TLVirtualPrinterSystemLinuxTest, TakenPortMovesToTheNextAndIsRecorded) {
    ZTemporaryDirectory hive;
    ZRegistrySetUserRoot(ZString::stringWithUTF8String(hive.path().c_str()).get());
    LoopThread loop;
    // The first port is taken by a listener of the test's own.
    int taken = 0;
    const int holder = listenOnFreePort(taken);
    ASSERT_GE(holder, 0);
    ZRef<TLVirtualPrinterSystem> system = ZCreateInstance<TLVirtualPrinterSystem>();
    auto* linux = ZConformsTo<TLVirtualPrinterSystemLinux>(system.get());
    ASSERT_TRUE(linux);
    EXPECT_EQ(TLVirtualPrinterSystemLinux::kFirstPort, 18010);
    EXPECT_EQ(linux->platformTag(), 0x004E4957u);
    linux->setFirstPort(taken);
    ZRef<TLVirtualPrinterServer> server = TLVirtualPrinterServer::createWithSystem(system.get());
    ASSERT_EQ(server->start(loop.loop.get()), kZOK);
    const int port = server->listeningPort();
    // The next port, unless another process holds that one too.
    EXPECT_GT(port, taken);
    EXPECT_LE(port, taken + 16);
    EXPECT_EQ(recordedPort(), port);
    server->stop();
    // The record stays after the intake stops.
    EXPECT_EQ(recordedPort(), port);
    close(holder);
    ZRegistrySetUserRoot(nullptr);
}

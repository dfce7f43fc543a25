#include "ArborModules/ZUDP/ZUDPSenderTimer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ArborModules/ZUDP/ZSocketZUDPTestSupport.h"
#include "ArborModules/ZUDP/ZUDPSender.h"

using namespace ZUDPTest;

namespace {

// The threads of this process, as the kernel counts them.
size_t threadCount() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
}

// A raw peer that asks the listener for a connection and waits for the
// accept; it then says nothing more.
std::unique_ptr<RawPeer> silentPeer(int32_t port) {
    auto peer = std::make_unique<RawPeer>();
    ZUDPPacket accept;
    if (!peer->isOpen() || !peer->sendControl(kZUDPConnectRequest, port) ||
        !peer->receiveType(kZUDPConnectAccepted, accept))
        return nullptr;
    return peer;
}

bool isKeepAlive(const ZUDPPacket& packet) {
    return packet.type == kZUDPData && packet.sequence == 0 && packet.payloadLength == 0;
}

}  // namespace

// Peers that connect and then go silent cost no thread while they wait, and
// their timers still run: a keep-alive every 30 s, failure after 150 s.
TEST(ZUDPSenderTimer, SilentChildrenCostNoThreadAndKeepTheirTimers) {
    constexpr size_t kSilentPeers = 24;
    ZRef<ManualClock> clock = ManualClock::create();
    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = loopbackListener(port, clock.get());
    ASSERT_TRUE(listener);
    // The first child brings up whatever is shared (the receiver thread, the
    // timer's thread); the others must add nothing to it.
    // Each child is accepted at once: few may wait per address.
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<ZRef<ZServerSocket>> children;
    auto addSilentChild = [&] {
        peers.push_back(silentPeer(port));
        ASSERT_TRUE(peers.back()) << "peer " << peers.size();
        ZRef<ZServerSocket> child;
        ASSERT_EQ(listener->accept(child), kZOK);
        children.push_back(child);
    };
    addSilentChild();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const size_t before = threadCount();
    const size_t parkedBefore = ZUDPSenderTimer::shared().parkedCount();
    while (peers.size() < 1 + kSilentPeers && !testing::Test::HasFatalFailure())
        addSilentChild();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(ZUDPSenderTimer::shared().parkedCount(), parkedBefore + kSilentPeers);
    EXPECT_LE(threadCount(), before) << "silent children started threads";

    // Four keep-alives, 30 s apart, each from a thread that comes and goes.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        clock->advance(30.0);
        for (auto& peer : peers) {
            ZUDPPacket packet;
            ASSERT_TRUE(peer->receive(packet));
            EXPECT_TRUE(isKeepAlive(packet));
        }
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= before; })) << "threads stayed after the keep-alive";
    }
    // The fifth deadline without an answer: every child fails.
    clock->advance(30.0);
    for (auto& child : children) {
        ZSocketZUDP* socket = ZConformsTo<ZSocketZUDP>(child.get());
        ASSERT_NE(socket, nullptr);
        EXPECT_TRUE(waitUntil([&] { return socket->pollReadWithTimeout(0).code() == kZUDPErrConnectionTimeout; }));
    }
    for (auto& child : children)
        child->close();
    listener->close();
    EXPECT_TRUE(waitUntil([&] { return ZUDPSenderTimer::shared().parkedCount() == parkedBefore - 1; }));
}

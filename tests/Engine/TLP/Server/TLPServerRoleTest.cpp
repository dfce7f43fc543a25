#include "Engine/TLP/Server/TLPServerRole.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Server/TLPServer.h"

namespace {

// A selector aimed at any part of a server stands for the server: scheduling
// it keeps the whole server alive, and removing the server's callbacks
// removes it too. A part counted on its own would let a queued call outlive
// its server.
TEST(TLPServerRoleTest, SelectorsOnPartsCountAndMatchTheServer) {
    ZRef<TLPServer> server;
    ASSERT_EQ(TLPServer::create(nullptr, nullptr, nullptr, nullptr, TLPServer::kService, nullptr, server), kZOK);
    const struct {
        const char* part;
        ZRef<ZSelector> selector;
    } cases[] = {
        {"handshake", ZSelector::createWithMethod(&server->handshake(), &TLPServerHandshake::completeAskAuth)},
        {"channels", ZSelector::createWithMethod(&server->channels(), &TLPServerChannels::sendServerInfo)},
        {"user proxy",
         ZSelector::createWithMethod(&server->userProxy(), &TLPServerUserProxy::proxyNetworkInfoTimerFired)},
        {"sessions", ZSelector::createWithMethod(&server->sessions(), &TLPServerSessions::disconnectByUser)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        ASSERT_TRUE(c.selector);
        EXPECT_TRUE(c.selector->hasTarget(server.get()));
        const int32_t before = server->retainCount();
        c.selector->retainTarget();
        EXPECT_EQ(server->retainCount(), before + 1);
        c.selector->releaseTarget();
        EXPECT_EQ(server->retainCount(), before);
        ZCallbackList list;
        list.add(c.selector);
        list.removeCallbacksForTarget(server.get());
        EXPECT_TRUE(list.isEmpty());
    }
}

}  // namespace

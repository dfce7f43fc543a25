// A reliable UDP connection under the library's socket streams and a run
// loop, the way the protocol uses any socket: a blocking output stream on one
// side, an asynchronous read completed by the run loop on the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ZSocketZUDPTestSupport.h"

using namespace ZUDPTest;

namespace {

// Notes the result of an asynchronous read.
class ZReadCompletion : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZReadCompletion> create() { return ZRef<ZReadCompletion>(new ZReadCompletion); }
    void complete(ZResult code) {
        result = code.code();
        done = true;
    }

    std::atomic<bool> done{false};
    std::atomic<int32_t> result{1};

protected:
    ZReadCompletion() = default;
    ~ZReadCompletion() override = default;
};
Z_DEFINE_CLASS_NAME(ZReadCompletion);

TEST(ZSocketZUDPStreamsTest, SocketStreamsAndTheRunLoopCarryItUnchanged) {
    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = loopbackListener(port);
    ASSERT_TRUE(listener);
    ZRef<ZSocketZUDP> client = connectingClient(port);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->pollWriteWithTimeout(kSoonSeconds), kZOK);
    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(listener->acceptWithTimeout(accepted, kSoonSeconds), kZOK);
    ZRef<ZSocketZUDP> server(ZConformsTo<ZSocketZUDP>(accepted));
    ASSERT_TRUE(server);

    // More than the channel stream's ring holds, so the writer blocks and
    // resumes.
    const std::vector<uint8_t> bytes = pattern(11, 300 * 1024);
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(client.get());
    ASSERT_TRUE(output);
    std::atomic<int32_t> written{1};
    std::thread writer([&] { written = output->write(bytes.data(), bytes.size()).code(); });

    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(server.get());
    ASSERT_TRUE(input);
    std::vector<uint8_t> received(bytes.size());
    ZRef<ZReadCompletion> completion = ZReadCompletion::create();
    ZRef<ZRunLoop> loop = ZRunLoop::mainRunLoop();
    ASSERT_EQ(input->readAsyncWithCallback(loop.get(), received.data(), received.size(),
                                           ZSelector::createCompletionCallback(completion.get(),
                                                                               &ZReadCompletion::complete)),
              kZOK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!completion->done && std::chrono::steady_clock::now() < deadline)
        EXPECT_TRUE(loop->runUntil(0.05).ok());
    if (!completion->done) {
        input->cancelAsyncRead();
        client->close();  // releases a writer still blocked
    }
    writer.join();

    EXPECT_TRUE(completion->done);
    EXPECT_EQ(completion->result, kZOK);
    EXPECT_EQ(written, kZOK);
    EXPECT_TRUE(received == bytes);

    client->close();
    server->close();
    listener->close();
}

}  // namespace

#include "ArborFoundation/Messaging/ZIOUDPStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "Support/ZDebugCapture.h"

namespace {

using namespace ZLoopback;

// Records datagrams; re-arms while rearmCount is above 0.
class ZDatagramRecorder : public ZObject {
public:
    struct Datagram {
        std::string bytes;
        ZRef<ZSocketEndpoint> sender;
        int32_t result;
    };
    void received(ZIOUDPStream* stream, ZSocketEndpoint* sender, ZData* data, ZResult result) {
        datagrams.push_back({data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "",
                             ZRef<ZSocketEndpoint>(sender), result.code()});
        if (rearmCount > 0) {
            --rearmCount;
            stream->readAsync(loop, completion());
        }
    }
    ZRef<ZSelector> completion() { return ZSelector::createWithMethod(this, &ZDatagramRecorder::received); }
    std::vector<Datagram> datagrams;
    int rearmCount = 0;
    ZRunLoop* loop = nullptr;
};

struct Fixture {
    int portA = 0, portB = 0;
    ZRef<ZSocket> a = makeUDPSocket(&portA);
    ZRef<ZSocket> b = makeUDPSocket(&portB);
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZIOUDPStream> stream = a ? ZIOUDPStream::streamWithSocket(a.get()) : nullptr;
    ZRef<ZDatagramRecorder> recorder{new ZDatagramRecorder};
    Fixture() { recorder->loop = loop.get(); }
    ~Fixture() {
        if (stream)
            stream->stopReading();
        if (loop)
            loop->stop();
    }
    bool isValid() const { return stream && b && loop; }
    void sendToA(const std::string& bytes) {
        ASSERT_EQ(b->sendTo(bytes.data(), bytes.size(), 0, loopbackEndpoint(portA).get()), kZOK);
    }
};

TEST(ZIOUDPStreamTest, ReArmingCompletionReceivesEveryDatagramWithItsSender) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.recorder->rearmCount = 100;
    f.stream->readAsync(f.loop.get(), f.recorder->completion());
    EXPECT_TRUE(f.stream->isReading());
    for (const char* text : {"one", "two", "three"})
        f.sendToA(text);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.recorder->datagrams.size() == 3; }));
    ASSERT_EQ(f.recorder->datagrams.size(), 3u);
    EXPECT_EQ(f.recorder->datagrams[0].bytes, "one");
    EXPECT_EQ(f.recorder->datagrams[2].bytes, "three");
    for (const auto& d : f.recorder->datagrams) {
        EXPECT_EQ(d.result, kZOK);
        ASSERT_TRUE(d.sender);
        EXPECT_TRUE(d.sender->isEqual(loopbackEndpoint(f.portB).get()));
    }
    EXPECT_TRUE(f.stream->isReading());
    // Longer than the receive buffer: what the socket hands over, cut.
    f.sendToA(pattern(3000));
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.recorder->datagrams.size() == 4; }));
    EXPECT_EQ(f.recorder->datagrams[3].bytes, pattern(3000).substr(0, ZIOUDPStream::kReceiveBufferSize));
}

TEST(ZIOUDPStreamTest, CompletionThatDoesNotReArmGetsExactlyOneDatagram) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZDebugCapture capture;
    f.stream->readAsync(f.loop.get(), f.recorder->completion());
    EXPECT_EQ(f.loop->sourceCount(), 1);
    f.sendToA("first");
    f.sendToA("second");
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->datagrams.empty(); }));
    runFor(f.loop.get(), 0.1);
    ZDebugSetLevel(level);
    ASSERT_EQ(f.recorder->datagrams.size(), 1u);
    EXPECT_EQ(f.recorder->datagrams[0].bytes, "first");
    EXPECT_FALSE(f.stream->isReading());
    EXPECT_EQ(f.loop->sourceCount(), 0);
    EXPECT_EQ(capture.count("removing source"), 1u);

    // Asking again picks up the datagram that waited.
    f.stream->readAsync(f.loop.get(), f.recorder->completion());
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.recorder->datagrams.size() == 2; }));
    EXPECT_EQ(f.recorder->datagrams[1].bytes, "second");
}

TEST(ZIOUDPStreamTest, StopReadingRemovesTheSource) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.stream->readAsync(f.loop.get(), f.recorder->completion());
    f.stream->stopReading();
    EXPECT_FALSE(f.stream->isReading());
    EXPECT_EQ(f.loop->sourceCount(), 0);
    f.sendToA("ignored");
    runFor(f.loop.get(), 0.1);
    EXPECT_TRUE(f.recorder->datagrams.empty());
}

TEST(ZIOUDPStreamTest, WriteThatGoesAtOnceAnswersWithoutACompletion) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ZRef<ZIOUDPStream> sender = ZIOUDPStream::streamWithSocket(f.b.get());
    int completions = 0;
    struct Count : ZObject {
        int* n;
        void done(ZResult) { ++*n; }
    };
    ZRef<Count> count(new Count);
    count->n = &completions;
    f.recorder->rearmCount = 1;
    f.stream->readAsync(f.loop.get(), f.recorder->completion());
    ASSERT_EQ(sender->writeAsync("hi", 2, loopbackEndpoint(f.portA).get(),
                                 ZSelector::createWithMethod(count.get(), &Count::done)),
              kZOK);
    EXPECT_FALSE(sender->isWriting());
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->datagrams.empty(); }));
    EXPECT_EQ(f.recorder->datagrams[0].bytes, "hi");
    runFor(f.loop.get(), 0.05);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(sender->writeAsync("x", 1, nullptr, nullptr), kZErrInvalidArguments);
    EXPECT_EQ(ZIOUDPStream::streamWithSocket(nullptr), nullptr);
}

}  // namespace

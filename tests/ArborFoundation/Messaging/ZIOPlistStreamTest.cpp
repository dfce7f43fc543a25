#include "ArborFoundation/Messaging/ZIOPlistStream.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Messaging/ZIOPlistFrameBudget.h"
#include "ArborFoundation/Messaging/ZIOStream.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTestStrings.h"

namespace {

using namespace ZLoopback;


// A small message: {"seq": n, "text": text}.
ZRef<ZDictionary> message(int32_t seq, const char* text = "hello") {
    return ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {ZNumber::numberWithInt(seq).get(), ZTestString("seq").get(), ZTestString(text).get(), ZTestString("text").get(), nullptr});
}

// The frame of a message as it goes on the wire.
std::string frameOf(MObject* root) {
    ZRef<ZMutableData> body = ZPropertyList::binaryDataWithPropertyList(root);
    std::string frame(4, '\0');
    const uint32_t n = body ? static_cast<uint32_t>(body->length()) : 0;
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>(n >> (8 * i));
    if (body)
        frame.append(static_cast<const char*>(body->bytes()), body->length());
    return frame;
}

std::string header(uint32_t n) {
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i)
        h[i] = static_cast<char>(n >> (8 * i));
    return h;
}

// The delegate and send completions of a message stream. With keepReading,
// every delivery asks for the next message, as the RPC client does.
class ZMessageRecorder : public ZObject {
public:
    struct Delivery {
        ZRef<ZObject> message;
        int32_t result;
    };
    ZRef<ZSelector> delegate() { return ZSelector::createWithMethod(this, &ZMessageRecorder::deliver); }
    ZRef<ZSelector> sent(int label) {
        ZRef<ZSelector> s = ZSelector::create(this, +[](ZMessageRecorder* self, int64_t label, ZIOPlistStream*,
                                                        ZResult result) {
            self->sends.push_back({static_cast<int>(label), result.code()});
        });
        return s->bind(label);
    }
    void deliver(ZIOPlistStream* stream, ZObject* message, ZResult result) {
        deliveries.push_back({ZRef<ZObject>(message), result.code()});
        if (keepReading && result.ok() && deliveries.size() < readLimit)
            stream->setDelegate(delegate());
    }
    bool keepReading = false;
    size_t readLimit = SIZE_MAX;  // with keepReading: messages asked for in all
    std::vector<Delivery> deliveries;
    std::vector<std::pair<int, int32_t>> sends;
};

struct Fixture {
    TCPPair pair = makeTCPPair();
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZIOPlistStream> stream;
    ZRef<ZMessageRecorder> recorder{new ZMessageRecorder};
    explicit Fixture(uint64_t maxBodyLength = ZIOPlistStream::kDefaultMaxBodyLength) {
        if (pair.isValid() && loop)
            stream = ZIOPlistStream::streamWithSocket(loop.get(), pair.mine.get(), "ZRPCClient", maxBodyLength);
    }
    ~Fixture() {
        if (stream)
            stream->close();
        if (loop)
            loop->stop();
    }
    bool isValid() const { return stream.get() != nullptr; }
    bool waitDeliveries(size_t n) {
        return runUntil(loop.get(), [&] { return recorder->deliveries.size() >= n; });
    }
};

TEST(ZIOPlistStreamTest, SendsTheLittleEndianLengthAndOneBinaryList) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ZRef<ZDictionary> m = message(7);
    const std::string expected = frameOf(m.get()) + header(0);
    ASSERT_GT(expected.size(), 8u);
    ASSERT_EQ(expected.compare(4, 8, "bplist00"), 0);
    f.stream->sendMessage(m.get(), f.recorder->sent(1));
    f.stream->sendMessage(nullptr, f.recorder->sent(2));  // an empty body
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->sends.empty(); }));
    EXPECT_EQ(receiveExactly(f.pair.peerFd(), expected.size()), expected);
    EXPECT_EQ(f.recorder->sends, (std::vector<std::pair<int, int32_t>>{{2, kZOK}}));
    EXPECT_EQ(f.stream->ioStream()->bytesWritten(), expected.size());
    EXPECT_STREQ(f.stream->className(), "ZIOPlistStream");
    ASSERT_NE(ZConformsTo<MStreamSocketInfo>(f.stream), nullptr);
    EXPECT_EQ(ZConformsTo<MStreamSocketInfo>(f.stream)->socket().get(), f.pair.mine.get());
}

// Waits until a socket's receive queue is empty, which tells that its
// reader has taken every byte sent to it so far.
bool waitUntilTaken(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(ZIOPlistStreamTest, SplitAndCoalescedFramesArriveWholeOnePerDelegate) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ZRef<ZMutableData> big = ZMutableData::dataWithBytes(pattern(300000).data(), 300000);
    ZRef<ZDictionary> large = ZMutableDictionary::dictionaryWithObjectsAndKeys({big.get(), ZTestString("blob").get(), nullptr});
    const std::string split = frameOf(message(1).get());
    const std::string twoInOne = frameOf(message(2).get()) + frameOf(message(3).get());
    const std::string largeFrame = frameOf(large.get());
    std::thread writer([&] {
        // One byte per segment: each byte goes once the stream has read the
        // one before it, so the frame arrives over as many reads as it has
        // bytes. The last byte completes the frame and is not waited for.
        for (size_t i = 0; i < split.size(); ++i) {
            sendAll(f.pair.peerFd(), &split[i], 1);
            if (i + 1 < split.size())
                EXPECT_TRUE(waitUntilTaken(f.pair.mineFd())) << i;
        }
        sendAll(f.pair.peerFd(), twoInOne);
        sendAll(f.pair.peerFd(), largeFrame);
    });
    f.stream->setDelegate(f.recorder->delegate());
    EXPECT_TRUE(f.waitDeliveries(1));
    // Without a new setDelegate nothing more is delivered.
    runFor(f.loop.get(), 0.2);
    writer.join();
    runFor(f.loop.get(), 0.1);
    ASSERT_EQ(f.recorder->deliveries.size(), 1u);
    for (int i = 2; i <= 4; ++i) {
        f.stream->setDelegate(f.recorder->delegate());
        EXPECT_TRUE(f.waitDeliveries(static_cast<size_t>(i)));
    }
    ASSERT_EQ(f.recorder->deliveries.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.recorder->deliveries[i].result, kZOK);
        EXPECT_TRUE(ZObjectsEqual(f.recorder->deliveries[i].message.get(), message(i + 1).get())) << i;
    }
    EXPECT_TRUE(ZObjectsEqual(f.recorder->deliveries[3].message.get(), large.get()));
}

// The body of one binary list (a data object) exactly length bytes long.
std::string bodyOfLength(size_t length) {
    const auto bodySize = [](size_t payload) {
        ZRef<ZData> data = ZData::dataWithBytes(std::string(payload, 'b').data(), payload);
        return frameOf(data.get()).substr(4);
    };
    const size_t guess = length - 64;
    std::string body = bodySize(guess + length - bodySize(guess).size());
    EXPECT_EQ(body.size(), length);
    return body;
}

TEST(ZIOPlistStreamTest, BodyLongerThanTheMaximumIsRefusedUnread) {
    constexpr uint64_t kCap = ZIOPlistStream::kDefaultMaxBodyLength;
    const std::string body = frameOf(message(9).get()).substr(4);
    const std::string bodyAtTheCap = bodyOfLength(kCap);
    struct Case {
        uint64_t maxBodyLength;
        uint64_t announced;
        const std::string& body;
        bool isAccepted;
    } cases[] = {
        {kCap, kCap, bodyAtTheCap, true},
        {kCap, kCap + 1, body, false},
        {kCap, 0xFFFFFFFFu, body, false},
        {body.size() - 1, body.size(), body, false},
        {body.size(), body.size(), body, true},
        {0, body.size(), body, true},  // no limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        Fixture f(c.maxBodyLength);
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(f.stream->maxBodyLength(), c.maxBodyLength);
        const int32_t level = ZDebugLevel();
        ZDebugSetLevel(3);
        ZDebugCapture capture;
        // From a thread: a body at the cap is more than the socket buffers.
        std::thread writer([&] { EXPECT_TRUE(sendAll(f.pair.peerFd(), header(static_cast<uint32_t>(c.announced)) + c.body)); });
        f.stream->setDelegate(f.recorder->delegate());
        EXPECT_TRUE(f.waitDeliveries(1));
        runFor(f.loop.get(), 0.05);
        ZDebugSetLevel(level);
        ASSERT_EQ(f.recorder->deliveries.size(), 1u);
        if (c.isAccepted) {
            EXPECT_EQ(f.recorder->deliveries[0].result, kZOK);
            EXPECT_TRUE(f.recorder->deliveries[0].message);
            EXPECT_EQ(capture.count("corrupted"), 0u);
        } else {
            EXPECT_EQ(f.recorder->deliveries[0].result, kZErrFail);
            EXPECT_FALSE(f.recorder->deliveries[0].message);
            EXPECT_EQ(capture.count("corrupted"), 1u);
            // Only the length was taken; the stream is closed.
            EXPECT_EQ(f.stream->ioStream()->bytesRead(), 4u);
            EXPECT_EQ(f.stream->ioStream()->pendingReadCount(), 0u);
            EXPECT_EQ(f.loop->sourceCount(), 0);
        }
        writer.join();
    }
}

TEST(ZIOPlistStreamTest, SettingTheMaximumAppliesToTheNextFrame) {
    Fixture f(0);
    ASSERT_TRUE(f.isValid());
    f.stream->setMaxBodyLength(10);
    ASSERT_TRUE(sendAll(f.pair.peerFd(), frameOf(message(1).get())));
    f.stream->setDelegate(f.recorder->delegate());
    EXPECT_TRUE(f.waitDeliveries(1));
    EXPECT_EQ(f.recorder->deliveries[0].result, kZErrFail);
}

TEST(ZIOPlistStreamTest, HugeAnnouncedBodyWithoutLimitFailsAtTheEndNotInMemory) {
    Fixture f(0);
    ASSERT_TRUE(f.isValid());
    ASSERT_TRUE(sendAll(f.pair.peerFd(), header(0xFFFFFFFFu) + pattern(100000)));
    f.pair.peer->close();
    f.stream->setDelegate(f.recorder->delegate());
    EXPECT_TRUE(f.waitDeliveries(1));
    EXPECT_EQ(f.recorder->deliveries[0].result, kZErrEOF);
}

TEST(ZIOPlistStreamTest, EmptyOrUndecodableBodiesFailAndTheNextFrameStillArrives) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.recorder->keepReading = true;
    const std::string garbage = "this is not a property list";
    ASSERT_TRUE(sendAll(f.pair.peerFd(), header(0) + header(static_cast<uint32_t>(garbage.size())) + garbage +
                                             frameOf(message(5).get())));
    f.stream->setDelegate(f.recorder->delegate());
    ASSERT_TRUE(f.waitDeliveries(1));
    EXPECT_EQ(f.recorder->deliveries[0].result, kZErrFail);
    EXPECT_FALSE(f.recorder->deliveries[0].message);
    f.stream->setDelegate(f.recorder->delegate());
    ASSERT_TRUE(f.waitDeliveries(2));
    EXPECT_EQ(f.recorder->deliveries[1].result, kZErrFail);
    f.stream->setDelegate(f.recorder->delegate());
    ASSERT_TRUE(f.waitDeliveries(3));
    EXPECT_EQ(f.recorder->deliveries[2].result, kZOK);
    EXPECT_TRUE(ZObjectsEqual(f.recorder->deliveries[2].message.get(), message(5).get()));
}

TEST(ZIOPlistStreamTest, EndOfStreamInsideAFrameReachesTheDelegate) {
    for (size_t cut : {size_t{2}, size_t{10}}) {
        Fixture f;
        ASSERT_TRUE(f.isValid());
        ASSERT_TRUE(sendAll(f.pair.peerFd(), frameOf(message(1).get()).substr(0, cut)));
        f.pair.peer->close();
        f.stream->setDelegate(f.recorder->delegate());
        EXPECT_TRUE(f.waitDeliveries(1));
        EXPECT_EQ(f.recorder->deliveries[0].result, kZErrEOF) << cut;
    }
}

TEST(ZIOPlistStreamTest, TwoQuickSendsPerformOnlyTheSecondCompletionAfterBoth) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ZRef<ZMutableData> blob = ZMutableData::dataWithBytes(pattern(4 << 20).data(), 4 << 20);
    ZRef<ZDictionary> first = ZMutableDictionary::dictionaryWithObjectsAndKeys({blob.get(), ZTestString("b").get(), nullptr});
    ZRef<ZDictionary> second = message(2);
    const std::string wire = frameOf(first.get()) + frameOf(second.get());
    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), wire.size()); });
    f.stream->sendMessage(first.get(), f.recorder->sent(1));
    f.stream->sendMessage(second.get(), f.recorder->sent(2));
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->sends.empty(); }));
    reader.join();
    runFor(f.loop.get(), 0.05);
    EXPECT_EQ(f.recorder->sends, (std::vector<std::pair<int, int32_t>>{{2, kZOK}}));
    EXPECT_TRUE(received == wire);
}

TEST(ZIOPlistStreamTest, MessageTheWriterCannotEncodeIsRefusedAndNothingSent) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ZRef<ZSocketAddress> notAPropertyList = ZSocketAddress::addressWithIPv4(0);
    ZRef<ZArray> holder = ZArray::arrayWithObject(notAPropertyList.get());
    f.stream->sendMessage(holder.get(), f.recorder->sent(1));
    ASSERT_EQ(f.recorder->sends.size(), 1u);  // before sendMessage returned
    EXPECT_LT(f.recorder->sends[0].second, 0);
    f.stream->sendMessage(message(1).get(), f.recorder->sent(2));
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.recorder->sends.size() == 2; }));
    const std::string expected = frameOf(message(1).get());
    EXPECT_EQ(receiveExactly(f.pair.peerFd(), expected.size()), expected);
}

TEST(ZIOPlistStreamTest, CloseWithAReadInProgressNeverPerformsTheDelegate) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string frame = frameOf(message(1).get());
    ASSERT_TRUE(sendAll(f.pair.peerFd(), frame.substr(0, 6)));
    f.stream->setDelegate(f.recorder->delegate());
    runFor(f.loop.get(), 0.1);
    f.stream->close();
    ASSERT_TRUE(sendAll(f.pair.peerFd(), frame.substr(6)));
    runFor(f.loop.get(), 0.2);
    EXPECT_TRUE(f.recorder->deliveries.empty());
    EXPECT_EQ(f.loop->sourceCount(), 0);
}

TEST(ZIOPlistStreamTest, ReleasingTheStreamMidMessageLeavesNothingBehind) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ASSERT_TRUE(sendAll(f.pair.peerFd(), header(100) + "partial"));
    f.stream->setDelegate(f.recorder->delegate());
    runFor(f.loop.get(), 0.1);
    f.stream->sendMessage(message(1).get(), f.recorder->sent(1));
    f.stream = nullptr;
    runFor(f.loop.get(), 0.2);
    EXPECT_EQ(f.loop->sourceCount(), 0);
    EXPECT_TRUE(f.recorder->deliveries.empty());
    EXPECT_TRUE(f.recorder->sends.empty());
}

// MARK: Two processes

constexpr char kEchoRole[] = "plist-echo";
constexpr char kPortVariable[] = "TELVANE_FRAMING_PORT";
constexpr int kEchoCount = 20;

// The child: connects to the parent's port and sends back every message it
// receives, with "echo" set, until it has echoed kEchoCount of them.
int runEchoPeer() {
    const char* portText = std::getenv(kPortVariable);
    int fd = portText ? connectTCP(std::atoi(portText)) : -1;
    if (fd < 0)
        return 2;
    ZRef<ZSocket> socket = ZSocket::socketWithDescriptor(fd);
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZIOPlistStream> stream = ZIOPlistStream::streamWithSocket(loop.get(), socket.get(), "ZRPCServerClient");
    struct Echo : ZObject {
        int echoed = 0;
        int failures = 0;
        void deliver(ZIOPlistStream* stream, ZDictionary* message, ZResult result) {
            if (result.failed() || !message) {
                ++failures;
                return;
            }
            ZRef<ZMutableDictionary> reply = ZMutableDictionary::dictionaryWithDictionary(message);
            EXPECT_TRUE(reply->setObjectForKey(ZNumber::trueNumber().get(), ZString::stringWithUTF8String("echo").get()).ok());
            stream->sendMessage(reply.get(), ZSelector::createWithMethod(this, &Echo::sent));
            ++echoed;
            if (echoed < kEchoCount)
                stream->setDelegate(ZSelector::createWithMethod(this, &Echo::deliver));
        }
        // Only the latest send's completion is performed, once everything
        // handed over before it has gone.
        void sent(ZIOPlistStream*, ZResult result) {
            if (result.failed())
                ++failures;
            else if (echoed == kEchoCount)
                isAllSent = true;
        }
        bool isAllSent = false;
    };
    ZRef<Echo> echo(new Echo);
    stream->setDelegate(ZSelector::createWithMethod(echo.get(), &Echo::deliver));
    bool done = runUntil(loop.get(), [&] { return echo->failures > 0 || echo->isAllSent; }, 60.0);
    // Every reply has left; wait for the parent to close its end.
    ::shutdown(fd, SHUT_WR);
    receiveExactly(fd, 1, 10.0);
    stream->close();
    loop->stop();
    return done && echo->failures == 0 ? 0 : 3;
}

TEST(ZIOPlistStreamProcessTest, TwoProcessesExchangeMessagesOverLoopback) {
    if (ZTestRole() == kEchoRole) {
        alarm(90);
        int code = runEchoPeer();
        std::fflush(nullptr);
        _exit(code);
    }
    int port = 0;
    int listener = listenTCP(&port);
    ASSERT_GE(listener, 0);
    ZSelfChild child;
    ASSERT_TRUE(ZStartSelf("ZIOPlistStreamProcessTest.TwoProcessesExchangeMessagesOverLoopback", kEchoRole,
                           {{kPortVariable, std::to_string(port)}}, /*pipes=*/false, child));
    pollfd entry{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 60000), 1);
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(fd, 0);
    ZRef<ZSocket> socket = ZSocket::socketWithDescriptor(fd);
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZIOPlistStream> stream = ZIOPlistStream::streamWithSocket(loop.get(), socket.get(), "ZRPCClient");
    ZRef<ZMessageRecorder> recorder(new ZMessageRecorder);
    recorder->keepReading = true;
    recorder->readLimit = kEchoCount;
    stream->setDelegate(recorder->delegate());

    // Messages of every size, several sent before the loop runs (so frames
    // share segments) and large ones that span many.
    std::vector<ZRef<ZDictionary>> sent;
    for (int i = 0; i < kEchoCount; ++i) {
        ZRef<ZMutableDictionary> m = ZMutableDictionary::dictionaryWithDictionary(message(i).get());
        const size_t size = i % 5 == 4 ? 200000 * static_cast<size_t>(i) : static_cast<size_t>(i);
        EXPECT_TRUE(m->setObjectForKey(ZMutableData::dataWithBytes(pattern(size, i).data(), size).get(), ZTestString("blob").get()).ok());
        sent.push_back(m);
        stream->sendMessage(m.get(), recorder->sent(i));
    }
    EXPECT_TRUE(runUntil(loop.get(), [&] { return recorder->deliveries.size() >= kEchoCount; }, 60.0));
    ASSERT_EQ(recorder->deliveries.size(), static_cast<size_t>(kEchoCount));
    for (int i = 0; i < kEchoCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder->deliveries[i].result, kZOK);
        ZDictionary* echo = ZConformsTo<ZDictionary>(recorder->deliveries[i].message.get());
        ASSERT_NE(echo, nullptr);
        EXPECT_TRUE(ZObjectsEqual(echo->objectForKey(ZTestString("echo").get()).get(), ZNumber::trueNumber().get()));
        ZRef<ZMutableDictionary> withoutEcho = ZMutableDictionary::dictionaryWithDictionary(echo);
        withoutEcho->removeObjectForKey(ZTestString("echo").get());
        EXPECT_TRUE(withoutEcho->isEqual(sent[i].get()));
    }
    EXPECT_FALSE(recorder->sends.empty());
    stream->close();
    socket->close();
    loop->stop();
    EXPECT_EQ(ZWaitForChild(child.pid, 90), 0);
}

}  // namespace

// Streams sharing a frame budget: a body's announced length is held from its
// length field until it has arrived or the stream closes, and a body that
// does not fit is refused unread with kZErrBufferFull.
TEST(ZIOPlistStreamTest, FrameBudgetHoldsEachBodyUntilItArrivesOrTheStreamCloses) {
    const std::string frame = frameOf(message(3, std::string(60000, 'x').c_str()).get());
    const uint64_t bodyLength = frame.size() - 4;
    ZRef<ZIOPlistFrameBudget> budget = ZIOPlistFrameBudget::budgetWithLimit(bodyLength + bodyLength / 2);
    Fixture holder;
    Fixture refused;
    ASSERT_TRUE(holder.isValid() && refused.isValid());
    holder.stream->setFrameBudget(budget.get());
    refused.stream->setFrameBudget(budget.get());

    ASSERT_TRUE(sendAll(holder.pair.peerFd(), frame.substr(0, 1000)));
    holder.stream->setDelegate(holder.recorder->delegate());
    ASSERT_TRUE(runUntil(holder.loop.get(), [&] { return budget->reservedByteCount() == bodyLength; }));

    ASSERT_TRUE(sendAll(refused.pair.peerFd(), frame));
    refused.stream->setDelegate(refused.recorder->delegate());
    ASSERT_TRUE(refused.waitDeliveries(1));
    EXPECT_EQ(refused.recorder->deliveries[0].result, kZErrBufferFull);
    EXPECT_FALSE(refused.recorder->deliveries[0].message);
    EXPECT_EQ(refused.stream->ioStream()->bytesRead(), 4u);
    EXPECT_EQ(budget->reservedByteCount(), bodyLength);

    ASSERT_TRUE(sendAll(holder.pair.peerFd(), frame.substr(1000)));
    ASSERT_TRUE(holder.waitDeliveries(1));
    EXPECT_EQ(holder.recorder->deliveries[0].result, kZOK);
    EXPECT_EQ(budget->reservedByteCount(), 0u);

    // A body cut short by close gives its share back too.
    ASSERT_TRUE(sendAll(holder.pair.peerFd(), frame.substr(0, 1000)));
    holder.stream->setDelegate(holder.recorder->delegate());
    ASSERT_TRUE(runUntil(holder.loop.get(), [&] { return budget->reservedByteCount() == bodyLength; }));
    holder.stream->close();
    EXPECT_EQ(budget->reservedByteCount(), 0u);
}

namespace {

// Payloads of 2 KiB and more go out from the message itself, between the
// frame's other bytes: the wire carries exactly the frame a copy would make,
// for payloads around that size, several in one message, one object
// referenced twice, a peer that takes part of it at first, and frames
// queued behind it; and the payloads come back whole across many reads.
TEST(ZIOPlistStreamTest, LargePayloadsGoOutFromTheMessageAsTheSameFrame) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    auto blob = [](size_t n, unsigned seed) { return ZData::dataWithBytes(pattern(n, seed).data(), n); };
    ZRef<ZData> twice = blob(16384, 5);
    ZRef<ZArray> list = ZArray::arrayWithObjects(
        {blob(2047, 1).get(), blob(2048, 2).get(), twice.get(), ZTestString("between").get(), blob(8 << 20, 3).get(),
         twice.get()});
    ZRef<ZDictionary> first =
        ZMutableDictionary::dictionaryWithObjectsAndKeys({list.get(), ZTestString("list").get(), blob(70000, 4).get(),
                                                          ZTestString("tail").get(), nullptr});
    ZRef<ZDictionary> second = message(2);
    const std::string wire = frameOf(first.get()) + frameOf(second.get()) + frameOf(first.get());
    // Nothing is read until all three are handed over: the first stops
    // inside its payloads and the others wait behind it.
    f.stream->sendMessage(first.get(), nullptr);
    f.stream->sendMessage(second.get(), nullptr);
    f.stream->sendMessage(first.get(), f.recorder->sent(3));
    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), wire.size()); });
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->sends.empty(); }));
    reader.join();
    EXPECT_EQ(f.recorder->sends, (std::vector<std::pair<int, int32_t>>{{3, kZOK}}));
    EXPECT_TRUE(received == wire);

    // Back the other way in small pieces, far more than the socket holds,
    // so that the stream reads them as they come: the same message arrives.
    std::thread writer([&] {
        for (size_t at = 0; at < wire.size(); at += 65536)
            sendAll(f.pair.peerFd(), wire.data() + at, std::min<size_t>(65536, wire.size() - at));
    });
    f.recorder->keepReading = true;
    f.stream->setDelegate(f.recorder->delegate());
    EXPECT_TRUE(f.waitDeliveries(3));
    writer.join();
    ASSERT_EQ(f.recorder->deliveries.size(), 3u);
    EXPECT_TRUE(ZObjectsEqual(f.recorder->deliveries[0].message.get(), first.get()));
    EXPECT_TRUE(ZObjectsEqual(f.recorder->deliveries[1].message.get(), second.get()));
    EXPECT_TRUE(ZObjectsEqual(f.recorder->deliveries[2].message.get(), first.get()));
}

}  // namespace

namespace {

// Large payloads of frames that came whole in one read are delivered where
// they were read; messages kept by the delegate stay intact however many
// reads follow, frames sharing a read included.
TEST(ZIOPlistStreamTest, PayloadsReadInPlaceStayIntactWhileKept) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    std::vector<ZRef<ZDictionary>> sent;
    std::string wire;
    for (unsigned i = 0; i < 12; ++i) {
        const size_t size = ZPropertyList::kKeptDataLength + 1000 * (i % 4);
        ZRef<ZData> payload = ZData::dataWithBytes(pattern(size, 40 + i).data(), size);
        sent.push_back(ZMutableDictionary::dictionaryWithObjectsAndKeys(
            {payload.get(), ZTestString("payload").get(), ZNumber::numberWithInt(static_cast<int32_t>(i)).get(),
             ZTestString("seq").get(), nullptr}));
        wire += frameOf(sent.back().get());
    }
    f.recorder->keepReading = true;
    f.stream->setDelegate(f.recorder->delegate());
    // Two bursts, so that reads go on after the first messages are kept.
    const size_t half = wire.size() / 2;
    ASSERT_TRUE(sendAll(f.pair.peerFd(), wire.data(), half));
    EXPECT_TRUE(f.waitDeliveries(3));
    ASSERT_TRUE(sendAll(f.pair.peerFd(), wire.data() + half, wire.size() - half));
    EXPECT_TRUE(f.waitDeliveries(sent.size()));
    ASSERT_EQ(f.recorder->deliveries.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(f.recorder->deliveries[i].result, kZOK);
        EXPECT_TRUE(ZObjectsEqual(f.recorder->deliveries[i].message.get(), sent[i].get())) << i;
    }
}

}  // namespace

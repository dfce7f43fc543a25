// The sound channel module with a capture source and a clock of the test's:
// channel claims, the format list, the viewer's choice, samples as PCM,
// converted PCM and Opus, acknowledgements and lateness, silence, restarts
// and repeated requests.
#include "Engine/TLP/Sound/TLPSoundServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Audio/ZPCMConverter.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientFormats.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientHello.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageError.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSample.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSampleAck.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageServerFormats.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Sound/TLPSoundTestSupport.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"
#include "Support/ZLogCapture.h"
#include "Support/ZTestOutputStream.h"

using namespace TLPSoundTest;
using TLPVideoTest::Bytes;
using TLPVideoTest::RecordingOutput;

namespace {

constexpr int64_t kChannel = 7;

ZRef<ZMediaType> pcm(int32_t rate, int32_t bits = 16) { return ZMediaType::pcmType(2, rate, bits); }

ZRef<ZMediaType> opus48k() {
    ZRef<ZObject> copy = pcm(48000)->mutableCopy();
    ZRef<ZMutableMediaType> type(ZConformsTo<ZMutableMediaType>(copy.get()));
    type->setSubtype(kZMediaTypeOpus);
    return ZRef<ZMediaType>(type.get());
}

// Counts the failures a module reports (on the caller's thread).
class FailureCounter : public ZObject {
public:
    static constexpr char kClassName[] = "SoundFailureCounter";
    ZClassName className() const override { return kClassName; }
    void failed(TLPServerModule*, ZResult) { ++count; }
    std::atomic<int> count{0};
};

// The module with its output, capture sources and default device in the
// test's hands.
class TestSoundServer : public TLPSoundServer {
public:
    static ZRef<TestSoundServer> create(TLPClock* clock) { return ZRef<TestSoundServer>(new TestSoundServer(clock)); }
    void start(TLPChannelParams* params) override {
        TLPSoundServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<ZAudioIn> makeAudioIn() override {
        std::lock_guard<std::mutex> guard(m_sourcesLock);
        m_sources.push_back(FakeAudioIn::create(captureTypes));
        m_sources.back()->refusedSetOutputTypes = refusedSetOutputTypes;
        return ZRef<ZAudioIn>(m_sources.back().get());
    }
    bool hasDefaultOutputDevice() override { return hasDevice; }

    ZRef<FakeAudioIn> source(size_t index) {
        std::lock_guard<std::mutex> guard(m_sourcesLock);
        return index < m_sources.size() ? m_sources[index] : nullptr;
    }
    size_t sourceCount() {
        std::lock_guard<std::mutex> guard(m_sourcesLock);
        return m_sources.size();
    }

    ZRef<RecordingOutput> output = RecordingOutput::create();
    std::vector<ZRef<ZMediaType>> captureTypes{pcm(48000)};
    int refusedSetOutputTypes = 0;
    std::atomic<bool> hasDevice{true};

protected:
    using TLPSoundServer::TLPSoundServer;

private:
    std::mutex m_sourcesLock;  // guards m_sources
    std::vector<ZRef<FakeAudioIn>> m_sources;
};

class TLPSoundServerTest : public ::testing::Test {
public:
    void SetUp() override {
        clock = ManualClock::create();
        server = TestSoundServer::create(clock.get());
        const char name[] = "SOUND";
        ASSERT_TRUE(server->acceptsChannel(kChannel, reinterpret_cast<const uint8_t*>(name), 5));
        server->start(TLPChannelParams::create(nullptr, kChannel, nullptr, nullptr, looper.loop.get()).get());
    }
    void TearDown() override { server->stop(); }

    void send(const Bytes& body) {
        const Bytes framed = TLPVideoTest::framed(body);
        server->receiveData(kChannel, framed.data(), framed.size());
    }
    void hello(int64_t version) {
        ZRef<TLPSoundMessageClientHello> message = TLPSoundMessageClientHello::init();
        message->setVersion(version);
        send(TLPVideoTest::bodyOf(*message));
    }
    void choose(std::vector<ZRef<ZMediaType>> formats) {
        ZRef<TLPSoundMessageClientFormats> message = TLPSoundMessageClientFormats::init();
        message->setFormats(std::move(formats));
        send(TLPVideoTest::bodyOf(*message));
    }
    void ack(double timestamp, int64_t buffered) {
        ZRef<TLPSoundMessageSampleAck> message = TLPSoundMessageSampleAck::init();
        message->setTimestamp(timestamp);
        message->setBufferedMicroseconds(buffered);
        send(TLPVideoTest::bodyOf(*message));
    }
    // The index-th message the module wrote, awaited, as M (null otherwise).
    template <typename M>
    ZRef<M> message(size_t index) {
        if (!server->output->waitForCount(index + 1))
            return nullptr;
        const Bytes body = server->output->body(index);
        if (RecordingOutput::codeOf(body) != M::kCode)
            return nullptr;
        return TLPVideoTest::decodeAs<M>(body);
    }
    // Hello, the list, and the choice; answers with the message count.
    size_t play(std::vector<ZRef<ZMediaType>> formats) {
        hello(2);
        EXPECT_TRUE(message<TLPSoundMessageServerFormats>(0));
        choose(std::move(formats));
        EXPECT_TRUE(server->isPlaying());
        return server->output->count();
    }
    static Bytes bytesOf(ZMediaSample* sample) {
        const ZMediaSampleBuffer* buffer = sample ? sample->buffer() : nullptr;
        return buffer ? Bytes(buffer->bytes(), buffer->bytes() + buffer->length()) : Bytes();
    }
    bool logged(ZLogCapture& log, const std::string& text) {
        return TLPTest::waitUntil([&] { return log.text().find(text) != std::string::npos; });
    }

    TLPLocalServices::LoopThread looper;  // first: restarts run on it until the end
    ZRef<ManualClock> clock;
    ZRef<TestSoundServer> server;
};

}  // namespace

TEST(TLPSoundServerChannelTest, ClaimsChannelsWhoseNameBeginsWithSound) {
    struct Case {
        const char* name;
        bool isClaimed;
    };
    for (const Case& c : {Case{"SOUND", true}, Case{"SOUND2", true}, Case{"SOUN", false}, Case{"VIDEO", false},
                          Case{"sound", false}}) {
        ZRef<TLPSoundServer> server = TLPSoundServer::createWithClock(nullptr);
        EXPECT_EQ(server->acceptsChannel(3, reinterpret_cast<const uint8_t*>(c.name), std::strlen(c.name)), c.isClaimed)
            << c.name;
    }
}

TEST(TLPSoundServerChannelTest, TheChannelOutputGetsPriorityNine) {
    ZRef<TLPTransportDest> destination = TLPTransportDest::create();
    ZRef<ZTestOutputStream> link = ZTestOutputStream::create();
    ASSERT_EQ(destination->setOutputStream(link.get(), /*createProxyRateInfo=*/false), kZOK);
    ASSERT_EQ(destination->startMultichannel(), kZOK);
    ZRef<TLPSoundServer> server = TLPSoundServer::createWithClock(nullptr);
    server->start(TLPChannelParams::create(nullptr, kChannel, nullptr, destination.get(), nullptr).get());
    ZRef<ZOutputStream> stream = destination->multichannelDest()->outputStreamForChannel(kChannel);
    MStreamPriority* priority = ZConformsTo<MStreamPriority>(stream.get());
    ASSERT_TRUE(priority);
    EXPECT_EQ(priority->priority(), TLPSoundServer::kOutputPriority);
    EXPECT_EQ(priority->priority(), 9);
    server->stop();
    destination->cancel();
}

TEST_F(TLPSoundServerTest, TheListOffersOpusThenCapturedThenConvertedPCM) {
    hello(2);
    ZRef<TLPSoundMessageServerFormats> list = message<TLPSoundMessageServerFormats>(0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->version(), 2);
    EXPECT_EQ(list->requestCodes(), std::vector<int64_t>{8});
    std::vector<ZRef<ZMediaType>> expected = {opus48k(), pcm(48000)};
    ZRef<ZPCMConverter> converter = ZPCMConverter::create();
    ASSERT_EQ(converter->setSourceType(pcm(48000).get()), kZOK);
    ZRef<ZArray> converted = converter->destinationTypes();
    for (uint64_t i = 0; i < converted->count(); ++i)
        expected.emplace_back(ZConformsTo<ZMediaType>(converted->objectAtIndexUnretained(i)));
    // AAC, made from the 44.1 kHz conversion, leads the list.
    ASSERT_EQ(list->formats().size(), expected.size() + 1);
    EXPECT_EQ(list->formats()[0]->subtype(), kZMediaTypeMP4A);
    EXPECT_EQ(list->formats()[0]->intForKey(kZMediaTypeSampleRate), 44100);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(list->formats()[i + 1]->isEqual(expected[i].get())) << i;
    // 44.1 and 96 kHz among the conversions: the converter is the one used.
    EXPECT_GE(expected.size(), 7u);
}

// Without a media runtime no AAC encoder can be made: the list offers no AAC
// and starts with Opus.
TEST_F(TLPSoundServerTest, WithoutAMediaRuntimeNoAACIsOffered) {
    ZMFApiLoader::setSharedLoader(ZMFApiLoader::createWithRuntime(nullptr));
    hello(2);
    ZRef<TLPSoundMessageServerFormats> list = message<TLPSoundMessageServerFormats>(0);
    ZMFApiLoader::setSharedLoader(nullptr);
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->formats().empty());
    EXPECT_TRUE(list->formats()[0]->isEqual(opus48k().get()));
    for (const ZRef<ZMediaType>& format : list->formats())
        EXPECT_NE(format->subtype(), kZMediaTypeMP4A);
}

TEST_F(TLPSoundServerTest, NoDefaultDeviceIsReportedInsteadOfAList) {
    server->hasDevice = false;
    hello(2);
    ZRef<TLPSoundMessageError> error = message<TLPSoundMessageError>(0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->result(), -1);
    EXPECT_STREQ(error->text()->UTF8String(), "Failed to init sound device");
    EXPECT_FALSE(server->isPlaying());
}

TEST_F(TLPSoundServerTest, ChoicesTheServerCannotServeFailToStart) {
    struct Case {
        const char* what;
        bool sendsHello;
        std::vector<ZRef<ZMediaType>> formats;
    };
    const std::vector<Case> cases = {
        {"not offered", true, {pcm(48000), pcm(22050)}},
        {"empty", true, {}},
        {"before any list", false, {pcm(48000)}},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.sendsHello) {
            hello(2);
            ASSERT_TRUE(message<TLPSoundMessageServerFormats>(0));
        }
        choose(c.formats);
        ZRef<TLPSoundMessageError> error = message<TLPSoundMessageError>(c.sendsHello ? 1 : 0);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->result(), -1) << c.what;
        EXPECT_STREQ(error->text()->UTF8String(), "Failed to start audio") << c.what;
        EXPECT_FALSE(server->isPlaying()) << c.what;
        TearDown();
    }
}

TEST_F(TLPSoundServerTest, PCMGoesOutAsCapturedWithTheFormatIndex) {
    const size_t before = play({pcm(48000)});
    ZRef<ZMediaSample> sample = pcmSample(pcm(48000).get(), 480, 1000, 0.5);
    server->source(0)->deliver(sample.get());
    ZRef<TLPSoundMessageSample> sent = message<TLPSoundMessageSample>(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->streamNumber(), 0);
    EXPECT_EQ(sent->encodeTime(), 0);
    EXPECT_EQ(sent->codecName(), nullptr);
    EXPECT_EQ(bytesOf(sent->sample()), bytesOf(sample.get()));
    EXPECT_DOUBLE_EQ(sent->sample()->timestamp(), 0.5);
    EXPECT_EQ(server->source(0)->states(), std::vector<int32_t>{kZAudioInPlaying});
}

TEST_F(TLPSoundServerTest, AFailingFirstChoiceFallsToTheSecondWithIndexOne) {
    server->refusedSetOutputTypes = 1;
    const size_t before = play({pcm(48000), pcm(44100)});
    ASSERT_TRUE(server->source(0)->outputType);
    EXPECT_TRUE(server->source(0)->outputType->isEqual(pcm(48000).get()));
    // 44.1 kHz comes from the 48 kHz capture through the converter, whose
    // output the viewer gets.
    ZRef<ZPCMConverter> converter = ZPCMConverter::create();
    ASSERT_EQ(converter->setSourceType(pcm(48000).get()), kZOK);
    ASSERT_EQ(converter->setDestinationType(pcm(44100).get()), kZOK);
    for (int i = 0; i < 3; ++i) {
        ZRef<ZMediaSample> sample = pcmSample(pcm(48000).get(), 960, static_cast<int16_t>(800 * (i + 1)), 0.02 * i);
        ZRef<ZMediaSample> expected = converter->convertSample(sample.get());
        server->source(0)->deliver(sample.get());
        ZRef<TLPSoundMessageSample> sent = message<TLPSoundMessageSample>(before + static_cast<size_t>(i));
        ASSERT_TRUE(sent && expected) << i;
        EXPECT_EQ(sent->streamNumber(), 1);
        EXPECT_EQ(bytesOf(sent->sample()), bytesOf(expected.get())) << i;
    }
}

TEST_F(TLPSoundServerTest, OpusPacketsNameTheirCodec) {
    const size_t before = play({opus48k()});
    for (int i = 0; i < 3; ++i)
        server->source(0)->deliver(pcmSample(pcm(48000).get(), 960, 3000, 0.02 * i).get());
    for (size_t i = 0; i < 3; ++i) {
        ZRef<TLPSoundMessageSample> sent = message<TLPSoundMessageSample>(before + i);
        ASSERT_TRUE(sent) << i;
        EXPECT_EQ(sent->streamNumber(), 0);
        ASSERT_TRUE(sent->codecName());
        EXPECT_STREQ(sent->codecName()->UTF8String(), "opus");
        EXPECT_GT(bytesOf(sent->sample()).size(), 0u);
        EXPECT_LT(bytesOf(sent->sample()).size(), 960u * 4);
    }
}

TEST_F(TLPSoundServerTest, AViewerHoldingMoreThanTwoSecondsGetsNothingUntilItHasPlayedThem) {
    ZLogCapture log;
    const size_t before = play({pcm(48000)});
    clock->now = 10000000;
    server->source(0)->deliver(pcmSample(pcm(48000).get(), 480, 1000, 1.0).get());
    ASSERT_TRUE(message<TLPSoundMessageSample>(before));
    ack(1.0, 3000000);
    // 3 s held, 0.999999 s played since: still more than 2 s ahead.
    clock->now = 10999999;
    server->source(0)->deliver(pcmSample(pcm(48000).get(), 480, 1000, 1.01).get());
    EXPECT_TRUE(logged(log, "skipping sample buftime 3.000000 delay 0.999999"));
    // At exactly 1 s it is 2 s, which is not more: sent.
    clock->now = 11000000;
    server->source(0)->deliver(pcmSample(pcm(48000).get(), 480, 1000, 1.02).get());
    ZRef<TLPSoundMessageSample> sent = message<TLPSoundMessageSample>(before + 1);
    ASSERT_TRUE(sent);
    EXPECT_DOUBLE_EQ(sent->sample()->timestamp(), 1.02);
}

TEST_F(TLPSoundServerTest, SilenceIsSentForFiveSecondsThenSkippedUntilSoundReturns) {
    ZLogCapture log;
    size_t count = play({pcm(48000)});
    const int64_t start = 20000000;
    struct Step {
        int64_t at;
        int16_t value;
        bool isSent;
        const char* line;
    };
    const Step steps[] = {
        {start, 0, true, nullptr},
        {start + 5000000, 0, true, nullptr},
        {start + 5000001, 0, false, "silence skip begin"},
        {start + 5000002, 0, false, nullptr},
        {start + 5000003, 700, true, "silence skip end"},
        {start + 5000004, 0, true, nullptr},
    };
    double timestamp = 0;
    for (const Step& step : steps) {
        clock->now = step.at;
        timestamp += 0.01;
        server->source(0)->deliver(pcmSample(pcm(48000).get(), 480, step.value, timestamp).get());
        if (step.line) {
            EXPECT_TRUE(logged(log, step.line)) << step.at - start;
        }
        if (!step.isSent)
            continue;
        ZRef<TLPSoundMessageSample> sent = message<TLPSoundMessageSample>(count++);
        ASSERT_TRUE(sent) << step.at - start;
        EXPECT_DOUBLE_EQ(sent->sample()->timestamp(), timestamp) << step.at - start;
    }
    // The dropped silent sample after "begin" was not sent either.
    EXPECT_EQ(server->output->count(), count);
}

TEST_F(TLPSoundServerTest, AcknowledgementsMatchTheOldestSentSample) {
    ZLogCapture log;
    const size_t before = play({pcm(48000)});
    for (int i = 1; i <= 3; ++i)
        server->source(0)->deliver(pcmSample(pcm(48000).get(), 480, 500, 0.02 * i).get());
    ASSERT_TRUE(message<TLPSoundMessageSample>(before + 2));
    struct Case {
        double timestamp;
        uint64_t remaining;
        const char* line;
    };
    const Case cases[] = {
        {0.01, 3, "ACK 0.010000 from the past, ignoring"},
        {0.04, 1, "MISSING ACK 0.020000, removing from history"},
        {0.5, 0, "ACK 0.500000 without history!"},
    };
    for (const Case& c : cases) {
        ack(c.timestamp, 100000);
        EXPECT_EQ(server->ackHistoryCount(), c.remaining) << c.timestamp;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.timestamp;
    }
}

TEST_F(TLPSoundServerTest, AcknowledgementsBeforePlayingAreIgnored) {
    ZLogCapture log;
    hello(2);
    ASSERT_TRUE(message<TLPSoundMessageServerFormats>(0));
    ack(0.02, 3000000);
    EXPECT_EQ(log.text().find("ACK"), std::string::npos);
    // The lateness rule has no acknowledgement to go by: the first sample goes.
    clock->now = 30000000;
    choose({pcm(48000)});
    const size_t before = server->output->count();
    server->source(0)->deliver(pcmSample(pcm(48000).get(), 480, 500, 0.02).get());
    EXPECT_TRUE(message<TLPSoundMessageSample>(before));
}

TEST_F(TLPSoundServerTest, AViewerThatNeverAcknowledgesCostsABoundedHistory) {
    const size_t before = play({pcm(48000)});
    const int64_t start = 40000000;
    // Samples a second apart: each keeps those sent within the span before it.
    for (int i = 0; i < 12; ++i) {
        clock->now = start + i * 1000000;
        server->source(0)->deliver(pcmSample(pcm(48000).get(), 480, 500, i).get());
        ASSERT_TRUE(message<TLPSoundMessageSample>(before + static_cast<size_t>(i)));
    }
    EXPECT_EQ(server->ackHistoryCount(), 6u);  // sent at 6 .. 11 s: 5 s back and the newest
}

TEST_F(TLPSoundServerTest, ACaptureThatMustBeSetUpAgainRestartsOnlyANewerViewer) {
    struct Case {
        int64_t version;
        int32_t code;
        bool isRestarted;
    };
    for (const Case& c : {Case{2, -10123, true}, Case{2, -4100, true}, Case{1, -10123, false}, Case{2, -1, false}}) {
        SetUp();
        hello(c.version);
        ASSERT_TRUE(message<TLPSoundMessageServerFormats>(0));
        choose({pcm(48000)});
        server->source(0)->deliverState(c.code);
        if (c.isRestarted) {
            ZRef<TLPSoundMessageServerFormats> list = message<TLPSoundMessageServerFormats>(1);
            ASSERT_TRUE(list) << c.version << " " << c.code;
            EXPECT_EQ(server->sourceCount(), 2u);
            EXPECT_EQ(server->source(0)->states().back(), kZAudioInStopped);
        } else {
            ZRef<TLPSoundMessageError> error = message<TLPSoundMessageError>(1);
            ASSERT_TRUE(error) << c.version << " " << c.code;
            EXPECT_EQ(error->result(), c.code);
            EXPECT_STREQ(error->text()->UTF8String(), "Audio processing error");
        }
        TearDown();
    }
}

TEST_F(TLPSoundServerTest, RepeatedRequestsStopTheRunningSoundFirst) {
    struct Case {
        const char* what;
        std::function<void(TLPSoundServerTest&)> request;
        int code;  // what the module answers with
    };
    const Case cases[] = {
        {"reinit", [](TLPSoundServerTest& t) { t.send(TLPVideoTest::codeBody(8)); }, TLPSoundMessageServerFormats::kCode},
        {"hello", [](TLPSoundServerTest& t) { t.hello(2); }, TLPSoundMessageServerFormats::kCode},
        {"formats", [](TLPSoundServerTest& t) { t.choose({pcm(48000)}); }, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        const size_t before = play({opus48k()});
        ZRef<FakeAudioIn> first = server->source(0);
        c.request(*this);
        // The first capture is stopped and no longer feeds the module.
        EXPECT_EQ(first->states().back(), kZAudioInStopped) << c.what;
        EXPECT_TRUE(first->sampleCallbacks().isEmpty()) << c.what;
        EXPECT_TRUE(first->stateCallbacks().isEmpty()) << c.what;
        EXPECT_EQ(server->sourceCount(), 2u) << c.what;
        if (c.code >= 0) {
            ASSERT_TRUE(server->output->waitForCount(before + 1)) << c.what;
            EXPECT_EQ(RecordingOutput::codeOf(server->output->body(before)), c.code) << c.what;
            // The encoder of the last choice does not hide Opus from the new list.
            ZRef<TLPSoundMessageServerFormats> list = message<TLPSoundMessageServerFormats>(before);
            ASSERT_TRUE(list && !list->formats().empty()) << c.what;
            EXPECT_TRUE(list->formats()[1]->isEqual(opus48k().get())) << c.what << ": after AAC";
            EXPECT_FALSE(server->isPlaying()) << c.what;
        } else {
            // A new choice plays on the new capture alone.
            EXPECT_TRUE(server->isPlaying()) << c.what;
            first->deliver(pcmSample(pcm(48000).get(), 480, 500, 0.1).get());
            server->source(1)->deliver(pcmSample(pcm(48000).get(), 480, 500, 0.2).get());
            ZRef<TLPSoundMessageSample> sent = message<TLPSoundMessageSample>(before);
            ASSERT_TRUE(sent) << c.what;
            EXPECT_DOUBLE_EQ(sent->sample()->timestamp(), 0.2);
        }
        TearDown();
    }
}

TEST_F(TLPSoundServerTest, UndecodableAndUnknownMessagesFail) {
    struct Case {
        const char* what;
        Bytes body;
    };
    const Case cases[] = {
        {"unknown code", TLPVideoTest::codeBody(9)},
        {"not a record", Bytes{0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases) {
        SetUp();
        ZRef<FailureCounter> observer(new FailureCounter);
        server->addFailureObserver(ZSelector::createWithMethod(observer.get(), &FailureCounter::failed));
        send(c.body);
        EXPECT_EQ(observer->count.load(), 1) << c.what;
        server->removeFailureObserversForTarget(observer.get());
        EXPECT_EQ(server->output->count(), 0u) << c.what;
        TearDown();
    }
}

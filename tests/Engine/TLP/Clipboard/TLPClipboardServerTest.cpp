#include "Engine/TLP/Clipboard/TLPClipboardServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Clipboard/TLClipboardTestSupport.h"
#include "Engine/TLP/Clipboard/TLPClipboardTestProvider.h"
#include "Engine/TLP/Clipboard/TLPClipboardViewerSession.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageClientCaps.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageData.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageDataRequest.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessagePromises.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageServerCaps.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageStatus.h"
#include "Engine/TLP/Protocol/TLPMessageTestSupport.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportDest.h"

using namespace TLClipboardTest;

namespace {

constexpr int64_t kChannel = 7;
// The transaction of the data request the tests end a step with.
constexpr uint32_t kPingTransaction = 999;

// One line per clipboard message: "caps files=0 ...", "promises 1 a,b",
// "request 3 a", "data 3 a=5,b=0", "status 3 2".
std::string describe(const Bytes& body) {
    TLPMessageTest::Decoded decoded = TLPMessageTest::decode("clipboard", body);
    if (decoded.result.failed())
        return "undecodable";
    if (auto* caps = decoded.as<TLPClipboardMessageServerCaps>()) {
        std::map<std::string, int> sorted;
        for (const char* key : {"autoSyncAvailable", "files", "getSetAvailable", "supportsPromises"})
            sorted[key] = caps->capabilities()->intForKey(str(key).get());
        std::string out = "caps";
        for (const auto& [key, value] : sorted)
            out += " " + key + "=" + std::to_string(value);
        return out + " count=" + std::to_string(caps->capabilities()->count());
    }
    if (auto* promises = decoded.as<TLPClipboardMessagePromises>())
        return "promises " + std::to_string(promises->transaction()) + " " + joinedTypes(promises->clipboard()->types());
    if (auto* request = decoded.as<TLPClipboardMessageDataRequest>())
        return "request " + std::to_string(request->transaction()) + " " + joinedTypes(request->clipboard()->types());
    if (auto* data = decoded.as<TLPClipboardMessageData>())
        return "data " + std::to_string(data->transaction()) + " " + contentsOf(data->clipboard());
    if (auto* status = decoded.as<TLPClipboardMessageStatus>())
        return "status " + std::to_string(status->transaction()) + " " + std::to_string(status->status());
    return "other";
}

// The connection's stream: cuts the multichannel packets of the channel into
// module messages and queues their descriptions.
class MessageSink : public ZOutputStream {
public:
    ZResult write(const void* bytes, uint64_t length) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stream.insert(m_stream.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        TLPPacket packet;
        uint64_t used = 0;
        while (TLPPacket::decode(m_stream.data(), m_stream.size(), TLPPacket::kMaxDataPayload, packet, used).ok()) {
            if (packet.type == TLPC_Data && packet.channel == kChannel)
                m_channel.insert(m_channel.end(), packet.payload, packet.payload + packet.length);
            m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<int64_t>(used));
        }
        for (;;) {
            int64_t messageLength = 0;
            uint64_t prefix = 0;
            if (ZVarintDecode(m_channel.data(), m_channel.size(), &messageLength, &prefix).failed() ||
                m_channel.size() - prefix < static_cast<uint64_t>(messageLength))
                break;
            m_messages.push_back(describe(Bytes(m_channel.begin() + static_cast<int64_t>(prefix),
                                                m_channel.begin() + static_cast<int64_t>(prefix) + messageLength)));
            m_channel.erase(m_channel.begin(), m_channel.begin() + static_cast<int64_t>(prefix) + messageLength);
        }
        m_arrived.notify_all();
        return kZOK;
    }
    // The next message, or "timeout" when none came within the deadline.
    std::string next() {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_arrived.wait_for(lock, std::chrono::duration<double>(TLPTest::kSoonSeconds),
                                [&] { return !m_messages.empty(); }))
            return "timeout";
        std::string message = m_messages.front();
        m_messages.pop_front();
        return message;
    }

private:
    std::mutex m_lock;  // guards everything below
    std::condition_variable m_arrived;
    Bytes m_stream;   // connection bytes not yet cut into packets
    Bytes m_channel;  // channel bytes not yet cut into messages
    std::deque<std::string> m_messages;
};

ZRef<TLClipboard> snapshot(std::initializer_list<std::pair<const char*, const char*>> entries) {
    ZRef<TLClipboard> clipboard = TLClipboard::init();
    for (const auto& [type, data] : entries)
        EXPECT_EQ(clipboard->setDataForType(str(type).get(), data ? dataOf(std::string(data)).get() : nullptr), kZOK);
    return clipboard;
}

struct Channel {
    ZRef<RecordingProvider> provider;
    ZRef<MessageSink> sink{new MessageSink};
    ZRef<TLPTransportDest> destination = TLPTransportDest::create();
    ZRef<TLPClipboardServer> module;

    // A channel of its own provider, or of the one given (shared by channels).
    explicit Channel(bool isObserveOnly = false, ZRef<RecordingProvider> shared = nullptr)
        : provider(shared ? shared : ZRef<RecordingProvider>(new RecordingProvider)) {
        ZRef<TLPServerParams> params = TLPServerParams::create();
        params->clipboardDelegate.reset(static_cast<ZObject*>(provider.get()));
        params->observeOnly = isObserveOnly;
        EXPECT_EQ(destination->setOutputStream(sink.get(), /*createProxyRateInfo=*/false), kZOK);
        EXPECT_EQ(destination->startMultichannel(), kZOK);
        module.reset(ZConformsTo<TLPClipboardServer>(
            ZClassFactory::shared()->createInstance(false, TLPClipboardServer::kClassName).get()));
        EXPECT_TRUE(module);
        EXPECT_TRUE(module->acceptsChannel(kChannel, reinterpret_cast<const uint8_t*>("CLIPBOARD"), 9));
        module->start(TLPChannelParams::create(params.get(), kChannel, nullptr, destination.get(), nullptr).get());
    }
    ~Channel() {
        module->stop();
        destination->cancel();
    }
    void send(MDataCoding& message) {
        Bytes body = TLPMessageTest::encode(message);
        Bytes framed = TLPMessageTest::Body::varint(static_cast<int64_t>(body.size()));
        framed.insert(framed.end(), body.begin(), body.end());
        module->receiveData(kChannel, framed.data(), framed.size());
    }
    void caps(bool autoSync, bool files = false) {
        ZRef<ZMutableDictionary> caps = ZMutableDictionary::dictionary();
        if (autoSync) {
            EXPECT_EQ(caps->setBoolForKey(true, str("autoSyncAvailable").get()), kZOK);
        }
        if (files) {
            EXPECT_EQ(caps->setBoolForKey(true, str("files").get()), kZOK);
        }
        ZRef<TLPClipboardMessageClientCaps> message = TLPClipboardMessageClientCaps::init();
        message->setCapabilities(caps);
        send(*message);
        EXPECT_EQ(sink->next(), "caps autoSyncAvailable=1 files=0 getSetAvailable=1 supportsPromises=1 count=4");
    }
    void promises(uint32_t transaction, ZRef<TLClipboard> clipboard) {
        ZRef<TLPClipboardMessagePromises> message = TLPClipboardMessagePromises::messageWith(transaction, clipboard);
        send(*message);
    }
    void data(uint32_t transaction, ZRef<TLClipboard> clipboard) {
        ZRef<TLPClipboardMessageData> message = TLPClipboardMessageData::messageWith(transaction, clipboard);
        send(*message);
    }
    void request(uint32_t transaction, ZRef<TLClipboard> clipboard) {
        ZRef<TLPClipboardMessageDataRequest> message =
            TLPClipboardMessageDataRequest::messageWith(transaction, clipboard);
        send(*message);
    }
    // Asks for a type nobody has: its status 6 marks the end of what a step
    // sent, so "nothing else was sent" can be read without waiting.
    std::string untilPing() {
        request(kPingTransaction, snapshot({{"ping.none", nullptr}}));
        std::string sent;
        for (std::string message = sink->next(); message != "status 999 6"; message = sink->next()) {
            sent += (sent.empty() ? "" : "; ") + message;
            if (message == "timeout")
                break;
        }
        return sent;
    }
    std::string callsSince() {
        std::string out;
        for (const std::string& call : provider->calls())
            out += (out.empty() ? "" : "; ") + call;
        provider->clearCalls();
        return out;
    }
};

TEST(TLPClipboardServer, ClaimsServiceNamesThatBeginWithCLIPBOARD) {
    // The server finds it among the registered modules.
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    int found = 0;
    for (int64_t i = 0; i < factory->implementationCount(true, TLPServerModule::kClassName); ++i)
        found += ZConformsTo<TLPClipboardServer>(factory->createInstance(true, TLPServerModule::kClassName, i)) != nullptr;
    EXPECT_EQ(found, 1);
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {{"CLIPBOARD", true}, {"CLIPBOARD2", true}, {"CLIPBOAR", false}, {"clipboard", false}, {"", false}};
    for (const Case& c : cases) {
        ZRef<ZObject> object = TLPClipboardServer::create();
        auto* module = ZConformsTo<TLPClipboardServer>(object.get());
        EXPECT_EQ(module->acceptsChannel(1, reinterpret_cast<const uint8_t*>(c.name), std::strlen(c.name)), c.accepted)
            << c.name;
        EXPECT_TRUE(module->requiresAuthentication());
        EXPECT_TRUE(ZConformsTo<MTLClipboardPromiseKeeperDataSource>(object.get()));
    }
}

TEST(TLPClipboardServer, AutoSyncAnnouncesLocalChangesAsNumberedPromises) {
    Channel c;
    // Manual mode: a change is not announced.
    c.provider->changeLocalClipboard(snapshot({{"public.utf8-plain-text", "hello"}}));
    EXPECT_EQ(c.untilPing(), "");
    c.caps(/*autoSync=*/true);
    c.provider->changeLocalClipboard(snapshot({{"public.utf8-plain-text", "hello"}, {"public.file-url", "/tmp/x"}}));
    c.provider->changeLocalClipboard(snapshot({{"public.png", "png"}}));
    // The counter starts at 1; file URLs go only to a viewer that takes files.
    EXPECT_EQ(c.untilPing(), "promises 1 public.utf8-plain-text; promises 2 public.png");
    c.caps(/*autoSync=*/true, /*files=*/true);
    c.provider->changeLocalClipboard(snapshot({{"public.file-url", "/tmp/x"}}));
    EXPECT_EQ(c.untilPing(), "promises 3 public.file-url");
    c.provider->fireStatus();
    EXPECT_EQ(c.untilPing(), "caps autoSyncAvailable=1 files=0 getSetAvailable=1 supportsPromises=1 count=4");
}

// A paste that comes as soon as the provider holds the promise, before the
// channel's thread is back, asks with the promises' own transaction.
TEST(TLPClipboardServer, APasteAsTheVeryPromiseIsMadeCarriesItsTransaction) {
    Channel c;
    c.caps(/*autoSync=*/true);
    c.provider->pasteWhilePromising = "public.png";
    c.promises(6, snapshot({{"public.png", nullptr}}));
    EXPECT_EQ(c.sink->next(), "request 6 public.png");
    c.data(6, snapshot({{"public.png", "image"}}));
    EXPECT_EQ(c.untilPing(), "status 6 0");
}

TEST(TLPClipboardServer, ViewerPromisesAreKeptOnRequest) {
    Channel c;
    c.caps(/*autoSync=*/true);
    c.provider->clearCalls();
    c.promises(5, snapshot({{"public.png", nullptr}, {"public.rtf", nullptr}}));
    EXPECT_EQ(c.untilPing(), "");
    EXPECT_EQ(c.callsSince(), "makePromise public.png,public.rtf; copyClipboardWithTypes ping.none");
    ASSERT_EQ(c.provider->dataSource(), static_cast<MTLClipboardPromiseKeeperDataSource*>(c.module.get()));

    // A paste asks the viewer for one type, with the current transaction.
    ASSERT_EQ(c.module->keepPromiseForType(str("public.png").get(), /*isLast=*/false, /*notifyUser=*/true), kZOK);
    EXPECT_EQ(c.sink->next(), "request 5 public.png");
    // Data of another transaction is ignored.
    c.data(4, snapshot({{"public.png", "old"}}));
    EXPECT_EQ(c.untilPing(), "");
    EXPECT_EQ(c.callsSince(), "copyClipboardWithTypes ping.none");
    // Not the last: kept, and the user is told (status 0).
    c.data(5, snapshot({{"public.png", "image"}}));
    EXPECT_EQ(c.untilPing(), "status 5 0");
    EXPECT_EQ(c.callsSince(), "keepPromise public.png=5; copyClipboardWithTypes ping.none");
    // The last: status 0, the transaction closes and the data source goes.
    ASSERT_EQ(c.module->keepPromiseForType(str("public.rtf").get(), /*isLast=*/true, /*notifyUser=*/true), kZOK);
    EXPECT_EQ(c.sink->next(), "request 5 public.rtf");
    c.data(5, snapshot({{"public.rtf", "{}"}}));
    EXPECT_EQ(c.untilPing(), "status 5 0");
    EXPECT_EQ(c.callsSince(), "keepPromise public.rtf=2; removeDataSource; copyClipboardWithTypes ping.none");
    EXPECT_FALSE(c.provider->dataSource());
    // The closed transaction's data is ignored.
    c.data(5, snapshot({{"public.rtf", "{}"}}));
    EXPECT_EQ(c.untilPing(), "");
}

TEST(TLPClipboardServer, FailedKeepsAndCancelledPromisesAnswerStatusTwo) {
    struct Case {
        const char* name;
        bool isLast;
        bool notifyUser;
        int32_t keepResult;
        bool acceptsIncomplete;
        const char* sent;
        bool transactionStays;
    } cases[] = {
        {"last, failed", true, true, -1, false, "status 8 2", false},
        {"not last, failed, notify", false, true, -1, false, "status 8 2; status 8 0", false},
        {"not last, failed, silent", false, false, -1, false, "status 8 2", false},
        {"not last, incomplete refused", false, false, kTLClipboardKeepIncomplete, false, "status 8 2", false},
        {"not last, incomplete accepted", false, false, kTLClipboardKeepIncomplete, true, "", true},
        {"not last, kept, silent", false, false, 0, false, "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ZRef<RecordingProvider> provider(new RecordingProvider);
        provider->keepResult = k.keepResult;
        provider->acceptsIncomplete = k.acceptsIncomplete;  // read when the channel starts
        Channel c(/*isObserveOnly=*/false, provider);
        c.caps(/*autoSync=*/true);
        c.promises(8, snapshot({{"public.png", nullptr}, {"public.tiff", nullptr}}));
        ASSERT_EQ(c.module->keepPromiseForType(str("public.png").get(), k.isLast, k.notifyUser), kZOK);
        EXPECT_EQ(c.sink->next(), "request 8 public.png");
        c.data(8, snapshot({{"public.png", "x"}}));
        EXPECT_EQ(c.untilPing(), k.sent);
        // A transaction that stays open still takes data; a closed one not.
        c.provider->clearCalls();
        c.data(8, snapshot({{"public.png", "x"}}));
        (void)c.untilPing();  // whatever the second data brings
        EXPECT_EQ(c.callsSince().rfind("keepPromise", 0) == 0, k.transactionStays);
    }

    // The provider cancelling the promises of an open transaction: status 2.
    Channel c;
    c.caps(/*autoSync=*/true);
    c.promises(9, snapshot({{"public.png", nullptr}}));
    ASSERT_EQ(c.module->promiseKeepingCanceled(), kZOK);
    EXPECT_EQ(c.untilPing(), "status 9 2");
    // A provider that cannot promise: status 2 and no transaction.
    c.provider->makePromiseResult = kZErrFail;
    c.promises(10, snapshot({{"public.png", nullptr}}));
    EXPECT_EQ(c.untilPing(), "status 10 2");
    c.data(10, snapshot({{"public.png", "x"}}));
    EXPECT_EQ(c.untilPing(), "");
}

TEST(TLPClipboardServer, TwoChannelsAndTurningAutoSyncOff) {
    // Both share one provider, as all channels of the process do.
    Channel first;
    Channel second(/*isObserveOnly=*/false, first.provider);
    first.caps(/*autoSync=*/true);
    second.caps(/*autoSync=*/true);
    first.promises(3, snapshot({{"public.png", nullptr}}));
    EXPECT_EQ(first.untilPing(), "");
    // The second channel's promises cancel the first's.
    second.promises(4, snapshot({{"public.rtf", nullptr}}));
    EXPECT_EQ(first.untilPing(), "status 3 2");
    EXPECT_EQ(second.untilPing(), "");
    // Turning auto sync off drops the transaction first, so the cancelled
    // promises bring no status; the data source goes.
    first.provider->clearCalls();
    second.caps(/*autoSync=*/false);
    EXPECT_EQ(second.untilPing(), "");
    EXPECT_EQ(first.callsSince(), "removeDataSource; copyClipboardWithTypes ping.none");
    EXPECT_FALSE(first.provider->dataSource());
}

TEST(TLPClipboardServer, ManualModeGetsAndSets) {
    Channel c;
    c.provider->changeLocalClipboard(snapshot({{"public.utf8-plain-text", "hello"}, {"public.png", "image"}}));
    c.provider->clearCalls();
    // A request without types returns everything, with data.
    c.request(1, TLClipboard::init());
    EXPECT_EQ(c.sink->next(), "data 1 public.png=5,public.utf8-plain-text=5");
    c.request(2, snapshot({{"public.png", nullptr}, {"public.tiff", nullptr}}));
    EXPECT_EQ(c.sink->next(), "data 2 public.png=5");
    c.request(3, snapshot({{"public.tiff", nullptr}}));
    EXPECT_EQ(c.sink->next(), "status 3 6");
    EXPECT_EQ(c.callsSince(), "copyClipboard; copyClipboardWithTypes public.png,public.tiff; "
                              "copyClipboardWithTypes public.tiff");
    // Data sets the clipboard: 0 when set, 1 when the provider fails.
    c.data(4, snapshot({{"public.rtf", "{}"}}));
    EXPECT_EQ(c.sink->next(), "status 4 0");
    ASSERT_TRUE(c.provider->lastSet());
    EXPECT_EQ(joinedTypes(c.provider->lastSet()->types()), "public.rtf");
    c.provider->setResult = kZErrFail;
    c.data(5, snapshot({{"public.rtf", "{}"}}));
    EXPECT_EQ(c.sink->next(), "status 5 1");
    // Promises are refused in manual mode.
    c.promises(6, snapshot({{"public.png", nullptr}}));
    EXPECT_EQ(c.sink->next(), "status 6 2");
    EXPECT_EQ(c.callsSince(), "setClipboard public.rtf; removeDataSource; setClipboard public.rtf; removeDataSource");
}

TEST(TLPClipboardServer, AnObservingConnectionReadsButNeverWrites) {
    Channel c(/*isObserveOnly=*/true);
    c.provider->changeLocalClipboard(snapshot({{"public.utf8-plain-text", "hello"}}));
    c.provider->clearCalls();
    c.request(1, TLClipboard::init());
    EXPECT_EQ(c.sink->next(), "data 1 public.utf8-plain-text=5");
    c.data(2, snapshot({{"public.rtf", "{}"}}));
    EXPECT_EQ(c.sink->next(), "status 2 1");
    c.caps(/*autoSync=*/true);
    c.promises(3, snapshot({{"public.png", nullptr}}));
    EXPECT_EQ(c.sink->next(), "status 3 2");
    // Local changes are still announced.
    c.provider->changeLocalClipboard(snapshot({{"public.png", "png"}}));
    EXPECT_EQ(c.sink->next(), "promises 1 public.png");
    EXPECT_EQ(c.callsSince(), "copyClipboard; copyPromises");
}

class FailureLog : public ZObject {
public:
    static constexpr char kClassName[] = "ClipboardFailureLog";
    ZClassName className() const override { return kClassName; }
    std::vector<int64_t> codes;
    void failed(TLPServerModule*, ZResult code) { codes.push_back(code.code()); }
};

TEST(TLPClipboardServer, UnhandledAndUndecodableMessagesFail) {
    Channel c;
    struct Case {
        const char* name;
        Bytes body;
    } cases[] = {
        {"server caps", TLPMessageTest::Body().i(0, 1).bytes()},
        {"status", TLPMessageTest::Body().i(0, 5).i(1, 1).i(2, 0).bytes()},
        {"unknown code", TLPMessageTest::Body().i(0, 6).bytes()},
        {"no code", TLPMessageTest::Body().i(1, 6).bytes()},
        {"data without contents", TLPMessageTest::Body().i(0, 4).i(1, 1).bytes()},
        {"not a body", Bytes{0xFF}},
    };
    ZRef<FailureLog> failures(new FailureLog);
    c.module->addFailureObserver(ZSelector::createWithMethod(failures.get(), &FailureLog::failed));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t before = failures->codes.size();
        Bytes framed = TLPMessageTest::Body::varint(static_cast<int64_t>(k.body.size()));
        framed.insert(framed.end(), k.body.begin(), k.body.end());
        c.module->receiveData(kChannel, framed.data(), framed.size());
        EXPECT_EQ(failures->codes.size(), before + 1);
    }
    c.module->removeFailureObserversForTarget(failures.get());
    EXPECT_EQ(c.untilPing(), "");
}

}  // namespace

namespace {

TEST(TLPClipboardServer, PythonViewerGetsAndSetsInManualMode) {
    ZRef<RecordingProvider> provider(new RecordingProvider);
    provider->changeLocalClipboard(snapshot({{"public.utf8-plain-text", "local"}, {"public.png", "png!"}}));
    ViewerSession session(provider.get(), "manual");
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.finish(),
              "status CLIPBOAR 3 -1\n"
              "status CLIPBOARD 5 0\n"
              "caps autoSyncAvailable=1 files=0 getSetAvailable=1 supportsPromises=1\n"
              "status 1 0\n"
              "data 2 public.png=4,public.utf8-plain-text=5\n"
              "data 3 public.png=4\n"
              "status 4 6\n"
              "status 5 2\n");
    ZRef<TLClipboard> set = provider->lastSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(textOf(set->string().get()), "h\xC3\xA9llo");
    EXPECT_EQ(textOf(set->rtfString().get()), "{\\rtf1}");
}

TEST(TLPClipboardServer, PythonViewerKeepsPromisesAndHearsOfChanges) {
    ZRef<RecordingProvider> provider(new RecordingProvider);
    ViewerSession session(provider.get(), "auto");
    ASSERT_TRUE(session.ok());
    // The viewer's promises reach the provider; a local paste of one type
    // asks the viewer for it, and its data is kept.
    ASSERT_TRUE(provider->waitForCall("makePromise public.png,public.rtf"));
    MTLClipboardPromiseKeeperDataSource* source = provider->dataSource();
    ASSERT_TRUE(source);
    ASSERT_EQ(source->keepPromiseForType(str("public.png").get(), /*isLast=*/true, /*notifyUser=*/true), kZOK);
    ASSERT_TRUE(provider->waitForCall("removeDataSource"));
    Bytes image;
    for (int i = 0; i < 4096; ++i)
        for (int b = 0; b < 256; ++b)
            image.push_back(static_cast<uint8_t>(b));
    ZRef<TLClipboard> kept = provider->lastSet();
    ASSERT_TRUE(kept);
    EXPECT_EQ(bytesOf(kept->png().get()), image);
    // A local change is announced without its file URL.
    provider->changeLocalClipboard(
        snapshot({{"public.utf8-plain-text", "changed"}, {"public.file-url", "/tmp/f"}, {"public.png", "png"}}));
    EXPECT_EQ(session.finish(),
              "status CLIPBOAR 3 -1\n"
              "status CLIPBOARD 5 0\n"
              "caps autoSyncAvailable=1 files=0 getSetAvailable=1 supportsPromises=1\n"
              "request 7 public.png=0\n"
              "status 7 0\n"
              "promises 1 public.png=0,public.utf8-plain-text=0\n"
              "data 11 public.file-url=6,public.png=3,public.utf8-plain-text=7\n"
              "caps autoSyncAvailable=1 files=0 getSetAvailable=1 supportsPromises=1\n");
}

}  // namespace

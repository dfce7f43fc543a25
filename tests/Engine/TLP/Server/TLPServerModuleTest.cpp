#include "Engine/TLP/Server/TLPServerModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Support/ZTestOutputStream.h"

namespace {

// Records each message; a message starting with 'F' fails.
class EchoModule : public TLPServerModule {
public:
    std::vector<std::string> handled;
    ZRef<ZTestOutputStream> output = ZTestOutputStream::create();

    bool acceptsChannel(int64_t, const uint8_t*, uint64_t) override { return true; }
    bool requiresAuthentication() override { return true; }
    void start(TLPChannelParams*) override {
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    void stop() override {}
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override {
        std::string text(reinterpret_cast<const char*>(bytes), length);
        handled.push_back(text);
        if (!text.empty() && text[0] == 'F')
            return kZErrInsufficientData;
        sendMessage(lock, bytes, length);
        return kZOK;
    }
    void send(const std::string& text) {
        Lock lock(this->lock());
        sendMessage(lock, text.data(), text.size());
    }
};

// Only the base's message handling.
class BareModule : public TLPServerModule {
public:
    bool acceptsChannel(int64_t, const uint8_t*, uint64_t) override { return false; }
    bool requiresAuthentication() override { return false; }
    void start(TLPChannelParams*) override {}
    void stop() override {}
};

class FailureLog : public ZObject {
public:
    static constexpr char kClassName[] = "FailureLog";
    ZClassName className() const override { return kClassName; }
    std::vector<int64_t> codes;
    void failed(TLPServerModule*, ZResult code) { codes.push_back(code.code()); }
};

std::string framed(const std::string& body) {
    uint8_t prefix[kZVarintMaxLength];
    return std::string(reinterpret_cast<char*>(prefix), ZVarintEncode(static_cast<int64_t>(body.size()), prefix)) +
           body;
}

struct Fixture {
    ZRef<EchoModule> module{new EchoModule};
    ZRef<FailureLog> failures{new FailureLog};
    Fixture() {
        module->addFailureObserver(ZSelector::createWithMethod(failures.get(), &FailureLog::failed));
        module->start(nullptr);
    }
    ~Fixture() { module->removeFailureObserversForTarget(failures.get()); }
    void receive(const std::string& bytes) { module->receiveData(3, bytes.data(), bytes.size()); }
};

}  // namespace

TEST(TLPServerModuleTest, SendFramesEachMessageWithItsVarintLength) {
    Fixture f;
    f.module->send("abcde");
    f.module->send(std::string(64, 'x'));
    EXPECT_EQ(f.module->output->text(), "\x0A" "abcde" "\x80\x01" + std::string(64, 'x'));
}

TEST(TLPServerModuleTest, MessagesAreCutWhereverTheyArrive) {
    const std::string stream = framed("one") + framed(std::string(200, 'b')) + framed("");
    // Every split of the stream into two reads gives the same messages, once.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Fixture f;
        f.receive(stream.substr(0, cut));
        f.receive(stream.substr(cut));
        EXPECT_EQ(f.module->handled, (std::vector<std::string>{"one", std::string(200, 'b'), ""})) << cut;
        EXPECT_TRUE(f.failures->codes.empty());
    }
    // Byte by byte.
    Fixture f;
    for (char c : stream)
        f.receive(std::string(1, c));
    EXPECT_EQ(f.module->handled.size(), 3u);
}

TEST(TLPServerModuleTest, AFailedMessageReportsOnceAndIsConsumed) {
    Fixture f;
    f.receive(framed("a") + framed("Fail") + framed("c"));
    EXPECT_EQ(f.module->handled, (std::vector<std::string>{"a", "Fail"}));
    EXPECT_EQ(f.failures->codes, (std::vector<int64_t>{kZErrInsufficientData}));
    // The next call goes on after the failed message, not before it.
    f.receive("");
    EXPECT_EQ(f.module->handled, (std::vector<std::string>{"a", "Fail", "c"}));
    EXPECT_EQ(f.failures->codes.size(), 1u);
}

TEST(TLPServerModuleTest, LengthsNoMessageCanHaveFail) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"negative length", std::string("\x01", 1)},
        {"over the cap", std::string("\x82\x80\x80\x10", 4)},
        {"eleven-byte varint", std::string(10, '\xFF') + "\x01"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.receive(c.bytes);
        // The stream cannot be resynchronised: later messages are ignored.
        f.receive(framed("later"));
        EXPECT_EQ(f.failures->codes.size(), 1u) << c.name;
        EXPECT_TRUE(f.module->handled.empty()) << c.name;
    }
    ZRef<BareModule> bare(new BareModule);
    std::mutex unrelated;
    TLPServerModule::Lock lock(unrelated);  // the base does not touch the lock
    EXPECT_EQ(bare->handleMessage(lock, nullptr, 0).code(), kZErrNotImplemented);
}

TEST(TLPServerModuleTest, ParamsDefaultsAndSharedDisplayManager) {
    ZRef<TLPServerParams> params = TLPServerParams::create();
    EXPECT_EQ(params->authMethods, (std::vector<int32_t>{kTLPAuthMethodNone}));
    EXPECT_TRUE(params->usesDisplayManager);
    EXPECT_TRUE(params->allowRCIntent && params->allowFTIntent);
    EXPECT_FALSE(params->requireAuth || params->isAgentless());
    // No injector is registered in this program.
    EXPECT_FALSE(params->systemEventInjector());
    ZRef<ZObject> manager(new FailureLog);
    params->setDisplayManager(manager);
    ZRef<TLPChannelParams> channel = TLPChannelParams::create(params.get(), 7, nullptr, nullptr, nullptr);
    EXPECT_EQ(channel->serverParams()->displayManager().get(), manager.get());
    EXPECT_EQ(channel->channel(), 7);
}

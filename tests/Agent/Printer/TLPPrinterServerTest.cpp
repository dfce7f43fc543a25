#include "Agent/Printer/TLPPrinterServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Agent/RPC/MTLAgentPrinterManager.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterBackend.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterLoopback.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterSystemLinux.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestOutputStream.h"

namespace {

// A manager answering a set status and installation result.
class FakeManager : public TLVirtualPrinterManager {
public:
    int32_t status = 0;
    ZResult installResult = kZOK;
    int installs = 0;
    int32_t driverStatus() override { return status; }
    ZResult installDriver(void*) override {
        ++installs;
        return installResult;
    }
    ZResult uninstallDriver() override { return kZOK; }
    bool printerExists(const ZString*) override { return false; }
    ZResult addPrinter(const ZString*, const ZString*) override { return kZOK; }
    ZResult removePrinter(const ZString*) override { return kZOK; }
    ZRef<ZArray> printerNames() override { return nullptr; }
    ZRef<ZArray> driverPrinterNames() override { return nullptr; }
};

// The agent link: records the requests; the test answers them.
class FakeLink : public ZObject, public MTLAgentPrinterManager {
public:
    static constexpr char kClassName[] = "FakePrinterLink";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<FakeLink, ZObject, MTLAgentPrinterManager>(this, name); }
    std::vector<std::string> requests;
    void addPrinter(ZString* human, ZString* system) override {
        requests.push_back(std::string("add ") + system->UTF8String() + " / " + human->UTF8String());
    }
    void removePrinter(ZString* system) override { requests.push_back(std::string("remove ") + system->UTF8String()); }
};

class Harness : public TLPPrinterServer {
public:
    ZRef<FakeManager> manager = ZRef<FakeManager>(new FakeManager);
    ZRef<TLVirtualPrinterServer> intake;
    ZRef<ZTestOutputStream> output = ZTestOutputStream::create();
    static ZRef<Harness> make() { return ZRef<Harness>(new Harness); }
    void startWith(TLPServerParams* params, ZRunLoop* loop) {
        Lock lock(this->lock());
        setParamsLocked(params, loop);
        setOutputLocked(output.get());
    }
    ZResult handle(const std::string& payload) {
        Lock lock(this->lock());
        return handleMessage(lock, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    }

protected:
    ZRef<TLVirtualPrinterManager> makeManager() override { return ZRef<TLVirtualPrinterManager>(manager.get()); }
    ZRef<TLVirtualPrinterServer> makeIntake() override { return intake; }
};

std::string u32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

std::string varint(int64_t v) {
    uint8_t bytes[kZVarintMaxLength];
    return std::string(reinterpret_cast<char*>(bytes), ZVarintEncode(v, bytes));
}

std::string message(uint8_t code, uint32_t number, const std::string& body = "") {
    return std::string(1, static_cast<char>(code)) + u32(number) + body;
}

struct Sent {
    uint8_t code;
    uint32_t number;
    std::string body;
};

// The messages written so far, cut from their length prefixes.
std::vector<Sent> sentMessages(ZTestOutputStream& output) {
    const std::string text = output.text();
    std::vector<Sent> out;
    uint64_t at = 0;
    while (at < text.size()) {
        int64_t length = 0;
        uint64_t used = 0;
        if (ZVarintDecode(reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at, &length, &used).failed())
            break;
        at += used;
        const std::string payload = text.substr(at, static_cast<size_t>(length));
        at += static_cast<uint64_t>(length);
        out.push_back({static_cast<uint8_t>(payload[0]), static_cast<uint32_t>(static_cast<uint8_t>(payload[1]) |
                                                                              static_cast<uint8_t>(payload[2]) << 8 |
                                                                              static_cast<uint8_t>(payload[3]) << 16 |
                                                                              static_cast<uint32_t>(static_cast<uint8_t>(payload[4])) << 24),
                       payload.substr(5)});
    }
    return out;
}

std::string errorBody(int32_t code, const std::string& text) { return u32(static_cast<uint32_t>(code)) + varint(static_cast<int64_t>(text.size())) + text; }

ZRef<TLVirtualPrinterJob> printJob(const std::string& pdf, const char* label = "my doc", bool hasPDF = true) {
    ZRef<ZMutableDictionary> formats = ZMutableDictionary::dictionary();
    ZRef<ZData> data = ZData::dataWithBytes(pdf.data(), pdf.size());
    EXPECT_EQ(formats->setObjectForKey(data.get(), ZString::stringWithUTF8String(hasPDF ? "PDF" : "XPS").get()), kZOK);
    ZRef<TLVirtualPrinterJobAttributes> attributes = TLVirtualPrinterJobAttributes::create();
    attributes->label = ZString::stringWithUTF8String(label);
    return TLVirtualPrinterJob::create(formats.get(), attributes.get(), ZGUID::randomGUID().get(), 1);
}

// A module with an agent link and a run loop, started.
struct Fixture {
    ZRef<Harness> module = Harness::make();
    ZRef<FakeLink> link = ZRef<FakeLink>(new FakeLink);
    ZRef<TLPServerParams> params = TLPServerParams::create();
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    explicit Fixture(bool hasLink = true) {
        if (hasLink)
            params->agent.reset(link.get());
        module->startWith(params.get(), loop.get());
    }
    ~Fixture() { module->stop(); }
    std::vector<Sent> sent() { return sentMessages(*module->output); }
    // The job of a started intake, as the intake hands it over.
    void deliver(const std::string& pdf) { module->jobArrived(ZString::stringWithUTF8String("Telvane_Printer").get(), printJob(pdf).get()); }
};

}  // namespace

TEST(TLPPrinterServerTest, ChannelNamesAndAuthentication) {
    ZRef<Harness> module = Harness::make();
    EXPECT_TRUE(module->requiresAuthentication());
    const std::string names[] = {"PRINTER", "PRINTER2", "PRINTE", "FILE"};
    const bool accepted[] = {true, true, false, false};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(module->acceptsChannel(3, reinterpret_cast<const uint8_t*>(names[i].data()), names[i].size()), accepted[i])
            << names[i];
}

TEST(TLPPrinterServerTest, ShortPayloadsAndUnknownCodes) {
    Fixture f;
    for (size_t length = 0; length <= 4; ++length)
        EXPECT_EQ(f.module->handle(std::string(length, '\0')), kZErrInsufficientData) << length;
    EXPECT_EQ(f.module->handle(message(77, 1)), kZOK);
    EXPECT_TRUE(f.sent().empty());
}

TEST(TLPPrinterServerTest, CapsAndDriverStatus) {
    Fixture f;
    ASSERT_EQ(f.module->handle(message(0, 9, "ignored")), kZOK);
    struct Case {
        int32_t status;
        int64_t reported;
    } cases[] = {{0, 0}, {1, -5}, {2, -3}, {3, -1}};
    for (const Case& c : cases) {
        f.module->manager->status = c.status;
        ASSERT_EQ(f.module->handle(message(3, 0)), kZOK);
    }
    std::vector<Sent> sent = f.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].code, 1);
    EXPECT_EQ(sent[0].number, 0u);
    EXPECT_EQ(sent[0].body, varint(2) + varint(3) + varint(5));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i + 1].code, 4);
        EXPECT_EQ(sent[i + 1].number, i + 1);
        EXPECT_EQ(sent[i + 1].body, varint(cases[i].reported));
    }
}

TEST(TLPPrinterServerTest, InstallDriverOnlyWhenNotCurrent) {
    struct Case {
        int32_t status;
        ZResult installResult;
        int installs;
        int64_t answer;
    } cases[] = {{0, kZOK, 0, 0}, {2, kZOK, 1, 0}, {1, kZOK, 1, 0}, {2, kZErrFail, 1, -1}};
    for (const Case& c : cases) {
        Fixture f;
        f.module->manager->status = c.status;
        f.module->manager->installResult = c.installResult;
        ASSERT_EQ(f.module->handle(message(5, 0)), kZOK);
        EXPECT_EQ(f.module->manager->installs, c.installs);
        std::vector<Sent> sent = f.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, 6);
        EXPECT_EQ(sent[0].body, varint(c.answer));
    }
}

TEST(TLPPrinterServerTest, DeviceInfoDecodingAndThePrinterRequest) {
    const std::string twoDevices = u32(2) + u32(1) + varint(3) + "abc" + varint(0) + u32(2) + varint(0) + varint(2) + "xy";
    struct Case {
        const char* name;
        std::string body;
        int32_t driverStatus;
        bool hasLink;
        ZResult result;
        size_t devices;
        std::vector<std::string> requests;
        std::string error;  // "" none
    } cases[] = {
        {"two devices", twoDevices, 0, true, kZOK, 2, {"add Telvane_Printer / Telvane Virtual Printer"}, ""},
        {"short body is an empty list", "ab", 0, true, kZOK, 0, {"add Telvane_Printer / Telvane Virtual Printer"}, ""},
        {"name past the end", u32(1) + u32(1) + varint(50) + "abc", 0, true, kZErrInsufficientData, 0, {}, ""},
        {"short device", u32(1) + "ab", 0, true, kZErrInsufficientData, 0, {}, ""},
        {"more devices than bytes", u32(0xFFFFFFFF) + u32(1) + varint(0) + varint(0), 0, true, kZErrInsufficientData, 0, {}, ""},
        {"driver not installed", twoDevices, 2, true, kZOK, 2, {}, errorBody(-3, "No driver installed")},
        {"package unusable", twoDevices, 3, true, kZOK, 2, {}, errorBody(-3, "No driver installed")},
        {"no agent link", twoDevices, 0, false, kZOK, 2, {}, errorBody(-1, "failed to add virtual printer, broken rpc.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.hasLink);
        f.module->manager->status = c.driverStatus;
        EXPECT_EQ(f.module->handle(message(2, 0, c.body)), c.result);
        EXPECT_EQ(f.module->deviceCount(), c.devices);
        EXPECT_EQ(f.link->requests, c.requests);
        std::vector<Sent> sent = f.sent();
        if (c.error.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].code, 100);
            EXPECT_EQ(sent[0].body, c.error);
        }
    }
}

namespace {

// A fixture whose printer was added and whose intake runs.
struct RunningFixture : Fixture {
    ZTemporaryDirectory hive;
    RunningFixture() {
        ZRegistrySetUserRoot(ZString::stringWithUTF8String(hive.path().c_str()).get());
        module->intake = TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
        EXPECT_EQ(module->handle(message(2, 0, "")), kZOK);
        link->printerResultListeners.fire(0);
    }
    ~RunningFixture() {
        module->stop();
        ZRegistrySetUserRoot(nullptr);
    }
};

}  // namespace

TEST(TLPPrinterServerTest, AddResultStartsTheIntakeAndStopUndoesIt) {
    {
        Fixture f;
        f.module->intake = TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
        ASSERT_EQ(f.module->handle(message(2, 0, "")), kZOK);
        f.link->printerResultListeners.fire(-1);
        std::vector<Sent> sent = f.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, errorBody(-4, "Failed to add virtual printer"));
        EXPECT_EQ(f.module->intake->listeningPort(), 0);
        EXPECT_EQ(f.link->printerResultListeners.count(), 0u);
    }
    RunningFixture f;
    const int port = f.module->intake->listeningPort();
    EXPECT_GT(port, 0);
    EXPECT_EQ(f.module->intake->jobCallbacks.count(), 1u);
    f.module->stop();
    EXPECT_EQ(f.link->requests.back(), "remove Telvane_Printer");
    EXPECT_EQ(f.module->intake->listeningPort(), 0);
    EXPECT_EQ(f.module->intake->jobCallbacks.count(), 0u);
}

// The write responses' status is not examined: whatever a viewer puts there,
// the next chunk follows.
TEST(TLPPrinterServerTest, JobGoesOutInChunksEachAfterItsResponse) {
    RunningFixture f;
    std::string pdf(600000, '\0');
    for (size_t i = 0; i < pdf.size(); ++i)
        pdf[i] = static_cast<char>(i * 7);
    f.deliver(pdf);
    std::vector<Sent> sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 10);
    EXPECT_EQ(sent[0].body, varint(3) + varint(3) + "pdf" + varint(6) + "my doc");
    // Nothing moves before the create response.
    ASSERT_EQ(f.module->handle(message(11, sent[0].number, u32(0) + u32(9))), kZOK);
    std::string received;
    // Offset, length and the status the viewer answers with.
    const uint64_t expected[][3] = {{0, 262144, 0}, {262144, 262144, 7}, {524288, 75712, 0xFFFFFFFF}};
    for (const auto& chunk : expected) {
        sent = f.sent();
        const Sent& write = sent.back();
        ASSERT_EQ(write.code, 20);
        std::string body = u32(9) + varint(static_cast<int64_t>(chunk[0])) + varint(static_cast<int64_t>(chunk[1]));
        ASSERT_EQ(write.body.substr(0, body.size()), body);
        received += write.body.substr(body.size());
        const size_t count = sent.size();
        ASSERT_EQ(f.module->handle(message(21, write.number, u32(static_cast<uint32_t>(chunk[2])))), kZOK);
        ASSERT_EQ(f.sent().size(), count + 1);  // exactly one next request
    }
    EXPECT_EQ(received, pdf);
    sent = f.sent();
    EXPECT_EQ(sent.back().code, 30);
    EXPECT_EQ(sent.back().body, u32(9));
    EXPECT_EQ(f.module->jobCount(), 1u);
    ASSERT_EQ(f.module->handle(message(31, sent.back().number)), kZOK);
    EXPECT_EQ(f.module->jobCount(), 0u);
}

TEST(TLPPrinterServerTest, TwoJobsAreToldApartByTheirNumbers) {
    RunningFixture f;
    f.deliver("first");
    f.deliver("second");
    std::vector<Sent> sent = f.sent();
    ASSERT_EQ(sent.size(), 2u);
    // Answered in reverse order, with their own ids.
    ASSERT_EQ(f.module->handle(message(11, sent[1].number, u32(0) + u32(22))), kZOK);
    ASSERT_EQ(f.module->handle(message(11, sent[0].number, u32(0) + u32(11))), kZOK);
    sent = f.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].body, u32(22) + varint(0) + varint(6) + "second");
    EXPECT_EQ(sent[3].body, u32(11) + varint(0) + varint(5) + "first");
}

TEST(TLPPrinterServerTest, RefusedAndMalformedResponses) {
    struct Case {
        const char* name;
        bool answersCreateFirst;
        std::string response;  // its number is the pending request's
        uint8_t code;
        ZResult result;
        std::string error;
        size_t jobsAfter;
    } cases[] = {
        {"create refused", false, u32(1) + u32(5), 11, kZOK, errorBody(-1, "create job refused"), 0},
        {"short create response", false, u32(0) + "abc", 11, kZErrInsufficientData, errorBody(-1, "bad create response"), 1},
        {"short write response", true, "abc", 21, kZErrInsufficientData, errorBody(-1, "bad write response"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningFixture f;
        f.deliver("data");
        if (c.answersCreateFirst) {
            ASSERT_EQ(f.module->handle(message(11, f.sent().back().number, u32(0) + u32(4))), kZOK);
        }
        EXPECT_EQ(f.module->handle(message(c.code, f.sent().back().number, c.response)), c.result);
        EXPECT_EQ(f.sent().back().code, 100);
        EXPECT_EQ(f.sent().back().body, c.error);
        EXPECT_EQ(f.module->jobCount(), c.jobsAfter);
    }
}

TEST(TLPPrinterServerTest, UnknownResponsesAndJobsWithoutPDF) {
    RunningFixture f;
    f.module->jobArrived(ZString::stringWithUTF8String("Telvane_Printer").get(), printJob("xps", "x", /*hasPDF=*/false).get());
    EXPECT_EQ(f.module->jobCount(), 0u);
    for (uint8_t code : {11, 21, 31})
        EXPECT_EQ(f.module->handle(message(code, 1234, u32(0) + u32(0))), kZOK);
    EXPECT_TRUE(f.sent().empty());
}

namespace {

// The process's printer manager in this program: the driver is installed
// and current (the channel's own flow is what the viewer test checks).
class InstalledDriverManager : public FakeManager {
public:
    static constexpr char kClassName[] = "InstalledDriverManager";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create() { return ZRef<ZObject>(new InstalledDriverManager); }
};
Z_REGISTER_IMPLEMENTATION(InstalledDriverManager, TLVirtualPrinterManager, &InstalledDriverManager::create, 0);

// An agent link that answers each add-printer request with 0 on its own
// loop, as the agent's link answers on its thread.
class AnsweringLink : public FakeLink {
public:
    ZRef<ZRunLoop> loop;
    void addPrinter(ZString* human, ZString* system) override {
        FakeLink::addPrinter(human, system);
        (void)loop->performSelector(ZSelector::createWithMethod(this, &AnsweringLink::answer),
                                    /*runNowIfOnMainThread=*/false);  // a refused answer shows as a missing job
    }
    void answer() { printerResultListeners.fire(0); }
};

class ViewerOwner : public ZObject {
public:
    static constexpr char kClassName[] = "PrinterViewerOwner";
    ZClassName className() const override { return kClassName; }
    void intent(TLPServer* server) { server->sendAuthMethods(kZOK, nullptr); }
    void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
        server->handleUserAuthResponse(credentials->password == "123456" ? ZResult(kZOK) : ZResult(kZErrFail),
                                       /*needUserAgent=*/false);
    }
};

struct ServingLoop {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    std::thread thread{[loop = loop] { (void)loop->run(); }};  // ends when stopped
    ~ServingLoop() {
        loop->stop();
        thread.join();
    }
};

}  // namespace

TEST(TLPPrinterServerTest, PythonViewerReceivesAPrintedJobChunkByChunk) {
    ZTemporaryDirectory hive;
    ZRegistrySetUserRoot(ZString::stringWithUTF8String(hive.path().c_str()).get());
    ServingLoop serving;
    ServingLoop linkLoop;
    ZRef<AnsweringLink> link(new AnsweringLink);
    link->loop = linkLoop.loop;
    ZRef<TLVirtualPrinterServer> intake = TLVirtualPrinterServer::sharedServer();
    ASSERT_TRUE(intake);
    intake->setAllowedPeerUserId(static_cast<uint32_t>(getuid()));

    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->requireAuth = true;
    params->requireAuthForRC = true;
    params->authMethods = {kTLPAuthMethodAccessCode};
    params->setAgentless(true);
    params->agent.reset(link.get());
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    ASSERT_TRUE(listener && listener->listen(1).ok());
    const std::string received = hive.path() + "/received.pdf";
    const std::string command = "/usr/bin/python3 " + TLPTest::sourceDir() + "/tests/Agent/Printer/tlp_printer_viewer.py " +
                                std::to_string(listener->localEndpoint()->port()) + " 123456 '" + received + "' 2>&1";
    FILE* viewer = popen(command.c_str(), "r");
    ASSERT_TRUE(viewer);
    ZRef<ViewerOwner> owner(new ViewerOwner);
    ZRef<ZServerSocket> accepted;
    ZRef<TLPServer> server;
    ASSERT_EQ(listener->acceptWithTimeout(accepted, TLPTest::kSoonSeconds), kZOK);
    ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
    ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(accepted.get());
    ASSERT_EQ(TLPServer::create(serving.loop.get(), in.get(), out.get(), params.get(), TLPServer::kServiceAgentless,
                                nullptr, server),
              kZOK);
    server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &ViewerOwner::intent));
    server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &ViewerOwner::authRequest));
    ASSERT_EQ(server->launch(), kZOK);

    // Once the printer is added the intake listens; the backend's records
    // of a 600,000-byte job go to it.
    ASSERT_TRUE(TLPTest::waitUntil([&] { return intake->listeningPort() > 0; }));
    std::string pdf(600000, '\0');
    for (size_t i = 0; i < pdf.size(); ++i)
        pdf[i] = static_cast<char>(i * 13 + 1);
    const std::vector<uint8_t> records = TLVirtualPrinterBackend::jobRecords(
        3, "quarterly report", "Telvane_Printer", std::vector<uint8_t>(pdf.begin(), pdf.end()));
    const int fd = TLVirtualPrinterTest::connectTo(intake->listeningPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(TLVirtualPrinterTest::sendAll(fd, std::string(records.begin(), records.end())));

    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, viewer))
        output.append(buffer, n);
    const int status = pclose(viewer);
    close(fd);
    server->stop();
    server->removeObserversForTarget(owner.get());
    server->transportSource()->waitUntilReaderEnds();
    accepted->close();
    listener->close();
    ZRegistrySetUserRoot(nullptr);

    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "hello TLP001.004.000\nmethods 5\nresult 0 token 64\n"
                      "channel 7 0\n"
                      "caps 1 [3, 5]\n"
                      "driver 4 0\n"
                      "create 3 pdf quarterly report\n"
                      "write 77 0 262144\n"
                      "write 77 262144 262144\n"
                      "write 77 524288 75712\n"
                      "close 77\n"
                      "job 600000\n");
    EXPECT_TRUE(ZReadFile(received) == pdf);
    EXPECT_EQ(link->requests, std::vector<std::string>({"add Telvane_Printer / Telvane Virtual Printer",
                                                        "remove Telvane_Printer"}));
    // The channel's stop was the intake's last user.
    EXPECT_EQ(intake->listeningPort(), 0);
}

// The input channel module with stand-ins around it: channel claims, the
// capabilities against the system version and the injector's shortcuts,
// position mapping through the display manager, observe-only refusals read
// at each message, unknown codes, bodies that cannot be decoded, and what
// the module's end releases.
#include "Engine/TLP/Input/TLPInputServer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Input/MSystemEventInjection.h"
#include "ArborMedia/Input/MSystemEventShortcuts.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageError.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageKeyboard.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageMouse.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageServerCaps.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageSetDisplay.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageShortcut.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletPoint.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletProximity.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageUnicode.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageWheel.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"
#include "Support/ZDebugCapture.h"

using namespace TLPVideoTest;

namespace {

// Writes one line per call it gets; offers shortcuts when it has names.
class RecordingInjector : public ZObject, public MSystemEventInjection, public MSystemEventShortcuts {
public:
    static constexpr char kClassName[] = "RecordingInjector";
    ZClassName className() const override { return kClassName; }
    static ZRef<RecordingInjector> create(std::vector<std::string> shortcutNames = {}) {
        ZRef<RecordingInjector> injector(new RecordingInjector);
        injector->m_shortcutNames = std::move(shortcutNames);
        return injector;
    }
    void* conformsTo(ZClassName name) override {
        if (m_shortcutNames.empty())
            return ZConformsToChain<RecordingInjector, ZObject, MSystemEventInjection>(this, name);
        return ZConformsToChain<RecordingInjector, ZObject, MSystemEventInjection, MSystemEventShortcuts>(this, name);
    }

    ZResult injectMouse(ZPoint position, uint8_t buttons, bool pause) override {
        return note("mouse %g,%g buttons %d pause %d", position.x, position.y, buttons, pause ? 1 : 0);
    }
    ZResult injectScroll(ZPoint position, ZPoint delta, bool isPrecise) override {
        return note("scroll %g,%g by %g,%g precise %d", position.x, position.y, delta.x, delta.y, isPrecise ? 1 : 0);
    }
    ZResult injectKeysym(uint32_t keysym, bool isDown) override {
        return note("key %u %s", keysym, isDown ? "down" : "up");
    }
    ZResult injectText(const ZString* text) override {
        return note("text %s", text && text->UTF8String() ? text->UTF8String() : "(null)");
    }
    ZPoint lastMousePosition() override { return ZPoint{}; }
    ZResult releasePressedModifiers() override { return note("release modifiers"); }
    ZResult releaseHeldInput() override { return note("release held input"); }
    ZResult injectTabletPoint(const ZTabletPoint& point) override {
        return note("pen %g,%g pressure %g mask %u", point.position.x, point.position.y, point.pressure, point.mask);
    }
    ZResult injectTabletProximity(const ZTabletProximity& proximity) override {
        return note("proximity %g,%g entering %d", proximity.position.x, proximity.position.y, proximity.isEntering);
    }
    void setObserveOnly(bool) override {}
    bool isObserveOnly() override { return false; }

    std::vector<ZRef<ZString>> supportedShortcuts() override {
        std::vector<ZRef<ZString>> names;
        for (const std::string& name : m_shortcutNames)
            names.push_back(ZString::stringWithUTF8String(name.c_str()));
        return names;
    }
    ZResult performShortcut(const ZString* name) override {
        return note("shortcut %s", name && name->UTF8String() ? name->UTF8String() : "(null)");
    }

    // The calls since the last look, "; "-separated.
    std::string take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string all;
        for (const std::string& call : m_calls)
            all += (all.empty() ? "" : "; ") + call;
        m_calls.clear();
        return all;
    }

private:
    ZResult note(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(line);
        return kZOK;
    }

    std::vector<std::string> m_shortcutNames;
    std::mutex m_lock;  // guards m_calls
    std::vector<std::string> m_calls;
};

// A device of a platform and Windows-style version.
class VersionDevice : public ZDeviceInfo {
public:
    static constexpr char kClassName[] = "VersionDevice";
    ZClassName className() const override { return kClassName; }
    static ZRef<VersionDevice> create(int32_t platform, int32_t major, int32_t minor, int32_t build) {
        ZRef<VersionDevice> device(new VersionDevice);
        device->m_platform = platform;
        device->m_major = major;
        device->m_minor = minor;
        device->m_build = build;
        return device;
    }
    ZRef<ZString> deviceUID() override { return nullptr; }
    ZRef<ZString> serialNumber() override { return nullptr; }
    ZRef<ZString> model() override { return nullptr; }
    int32_t cpuCoreCount() override { return 1; }
    int32_t cpuFrequencyMHz() override { return 0; }
    int32_t platform() override { return m_platform; }
    void getOSVersion(int32_t* major, int32_t* minor, int32_t* build) override {
        if (major)
            *major = m_major;
        if (minor)
            *minor = m_minor;
        if (build)
            *build = m_build;
    }

private:
    int32_t m_platform = 0;
    int32_t m_major = 0;
    int32_t m_minor = 0;
    int32_t m_build = 0;
};

// The module writing into the test's output.
class TestInputServer : public TLPInputServer {
public:
    static ZRef<TestInputServer> create(ZDeviceInfo* device) { return ZRef<TestInputServer>(new TestInputServer(device)); }
    void start(TLPChannelParams* params) override {
        TLPInputServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<RecordingOutput> output = RecordingOutput::create();

protected:
    using TLPInputServer::TLPInputServer;
};

class FailureLog : public ZObject {
public:
    static constexpr char kClassName[] = "InputFailureLog";
    ZClassName className() const override { return kClassName; }
    void failed(TLPServerModule*, ZResult code) { codes.push_back(code.code()); }
    std::vector<int64_t> codes;  // told on the caller's thread
};

// Display 1 at (0, 0) and display 2 at (1920, 0), each 1920 x 1080.
std::vector<TLMonitorDescription> twoMonitors() {
    TLMonitorDescription left;
    left.displayId = 1;
    left.rect = ZIntRect{0, 0, 1920, 1080};
    TLMonitorDescription right;
    right.displayId = 2;
    right.rect = ZIntRect{1920, 0, 1920, 1080};
    return {left, right};
}

// A started module over the recording injector and, unless the test says
// otherwise, a display manager of the two monitors.
struct Fixture {
    ZRef<TLPServerParams> params = TLPServerParams::create();
    ZRef<RecordingInjector> injector;
    ZRef<TestInputServer> module;
    ZRef<FailureLog> failures{new FailureLog};

    explicit Fixture(const std::function<void(TLPServerParams&)>& configure = nullptr, ZDeviceInfo* device = nullptr,
                     std::vector<std::string> shortcutNames = {}) {
        const std::vector<TLMonitorDescription> monitors = twoMonitors();
        params->setDisplayManager(FakeDisplayManager::create(&monitors));
        injector = RecordingInjector::create(std::move(shortcutNames));
        params->setSystemEventInjector(injector);
        if (configure)
            configure(*params);
        module = TestInputServer::create(device);
        module->addFailureObserver(ZSelector::createWithMethod(failures.get(), &FailureLog::failed));
        module->start(TLPChannelParams::create(params.get(), 6, nullptr, nullptr, nullptr).get());
    }
    ~Fixture() {
        if (module)
            module->stop();
    }
    void send(const Bytes& body) {
        const Bytes bytes = framed(body);
        module->receiveData(6, bytes.data(), bytes.size());
    }
    void send(MDataCoding& message) { send(bodyOf(message)); }
};

ZRef<TLPInputMessageMouse> mouseAt(double x, double y, uint32_t buttons = 0) {
    ZRef<TLPInputMessageMouse> mouse = TLPInputMessageMouse::init();
    mouse->setX(x);
    mouse->setY(y);
    mouse->setButtons(buttons);
    return mouse;
}

ZRef<TLPInputMessageSetDisplay> setDisplay(uint32_t displayId) {
    ZRef<TLPInputMessageSetDisplay> message = TLPInputMessageSetDisplay::init();
    message->setDisplayId(displayId);
    return message;
}

ZRef<TLPInputMessageKeyboard> keyDown(int32_t keysym) {
    ZRef<TLPInputMessageKeyboard> key = TLPInputMessageKeyboard::init();
    key->setKeySymbol(keysym);
    key->setIsDown(1);
    return key;
}

}  // namespace

TEST(TLPInputServerTest, ClaimsInputAndLongerNamesOnly) {
    const struct {
        const char* name;
        bool isClaimed;
    } cases[] = {{"INPUT", true}, {"INPUTX", true}, {"INPU", false}, {"input", false}, {"", false}};
    for (const auto& c : cases) {
        ZRef<TLPInputServer> module = TLPInputServer::createWithDeviceInfo(nullptr);
        EXPECT_EQ(module->acceptsChannel(3, reinterpret_cast<const uint8_t*>(c.name), std::strlen(c.name)), c.isClaimed)
            << c.name;
    }
}

TEST(TLPInputServerTest, CapabilitiesOfferThePenOnlyWhereTheVersionQuerySaysSo) {
    const struct {
        const char* what;
        ZRef<ZDeviceInfo> device;
        std::vector<std::string> shortcuts;
        std::vector<int64_t> codes;
    } cases[] = {
        {"Windows 10.0.17763", VersionDevice::create(kZDevicePlatformWindows, 10, 0, 17763), {},
         {2, 3, 4, 5, 14, 7, 9, 12, 13}},
        {"Windows 10.0.17762", VersionDevice::create(kZDevicePlatformWindows, 10, 0, 17762), {},
         {2, 3, 4, 5, 14, 7, 9}},
        {"Linux 10.0.17763", VersionDevice::create(kZDevicePlatformLinux, 10, 0, 17763), {"lock", "sas"},
         {2, 3, 4, 5, 14, 7, 9}},
        {"no device information", nullptr, {}, {2, 3, 4, 5, 14, 7, 9}},
    };
    for (const auto& c : cases) {
        Fixture f(nullptr, c.device.get(), c.shortcuts);
        f.send(codeBody(0));
        ASSERT_EQ(f.module->output->count(), 1u) << c.what;
        ZRef<TLPInputMessageServerCaps> caps = decodeAs<TLPInputMessageServerCaps>(f.module->output->body(0));
        ASSERT_TRUE(caps) << c.what;
        EXPECT_EQ(caps->flag(), 1) << c.what;
        EXPECT_EQ(caps->codes(), c.codes) << c.what;
        std::vector<std::string> names;
        for (const ZRef<ZString>& name : caps->shortcuts())
            names.push_back(name->UTF8String());
        EXPECT_EQ(names, c.shortcuts) << c.what;
    }
}

TEST(TLPInputServerTest, PositionsAreMappedFromTheDisplaySetToTheDesktop) {
    ZRef<TLPInputMessageWheel> wheel = TLPInputMessageWheel::init();
    wheel->setX(10);
    wheel->setY(20);
    wheel->setDeltaY(12);
    ZRef<TLPInputMessageWheel> preciseWheel = TLPInputMessageWheel::init();
    preciseWheel->setX(10);
    preciseWheel->setY(20);
    preciseWheel->setDeltaX(-3);
    preciseWheel->setIsPrecise(1);
    ZRef<TLPInputMessageTabletPoint> pen = TLPInputMessageTabletPoint::init();
    pen->setX(10);
    pen->setY(20);
    pen->setPressure(0.5);
    pen->setPresenceMask(0x4);
    ZRef<TLPInputMessageTabletProximity> proximity = TLPInputMessageTabletProximity::init();
    proximity->setX(10);
    proximity->setY(20);
    proximity->setIsEntering(1);
    proximity->setPresenceMask(0x80);
    const std::function<void(TLPServerParams&)> noManager = [](TLPServerParams& p) { p.setDisplayManager(nullptr); };
    const std::function<void(TLPServerParams&)> managerUnused = [](TLPServerParams& p) {
        p.setDisplayManager(nullptr);
        p.usesDisplayManager = false;
    };
    const struct {
        const char* what;
        std::function<void(TLPServerParams&)> configure;
        std::optional<uint32_t> display;
        ZRef<TLPInputMessage> message;
        const char* injected;
        const char* logged;
    } cases[] = {
        {"before any set-display", nullptr, std::nullopt, mouseAt(10, 20), "", "failed to convert mouse"},
        {"on the right display", nullptr, 2u, mouseAt(10, 20, 0x105), "mouse 1930,20 buttons 5 pause 0", nullptr},
        {"on the left display", nullptr, 1u, mouseAt(10, 20), "mouse 10,20 buttons 0 pause 0", nullptr},
        {"on an unknown display", nullptr, 99u, mouseAt(10, 20), "", "failed to convert mouse"},
        {"no manager stored yet", noManager, 2u, mouseAt(10, 20), "", "failed to convert mouse"},
        {"no manager in use", managerUnused, std::nullopt, mouseAt(10, 20), "mouse 10,20 buttons 0 pause 0",
         nullptr},
        {"wheel without the precise field", nullptr, 2u, wheel, "scroll 1930,20 by 0,12 precise 0", nullptr},
        {"precise wheel", nullptr, 2u, preciseWheel, "scroll 1930,20 by -3,0 precise 1", nullptr},
        {"wheel off the displays", nullptr, 99u, wheel, "", "failed to convert mouse"},
        {"pen", nullptr, 2u, pen, "pen 1930,20 pressure 0.5 mask 4", nullptr},
        {"pen off the displays", nullptr, 99u, pen, "", "failed to convert tablet point"},
        {"pen proximity", nullptr, 2u, proximity, "proximity 1930,20 entering 1", nullptr},
        {"pen proximity off the displays", nullptr, std::nullopt, proximity, "",
         "failed to convert tablet proximity"},
    };
    for (const auto& c : cases) {
        ZDebugCapture debug;
        Fixture f(c.configure);
        if (c.display)
            f.send(*setDisplay(*c.display));
        f.send(*c.message);
        EXPECT_EQ(f.injector->take(), c.injected) << c.what;
        if (c.logged) {
            EXPECT_EQ(debug.count(c.logged), 1u) << c.what << ": " << debug.text();
        }
        EXPECT_EQ(f.module->output->count(), 0u) << c.what;
        EXPECT_TRUE(f.failures->codes.empty()) << c.what;
    }
}

TEST(TLPInputServerTest, AnObserverIsRefusedEachInjectingMessageAsTheFlagStandsThen) {
    ZRef<TLPInputMessageUnicode> text = TLPInputMessageUnicode::init();
    text->setText(ZString::constant("hi"));
    ZRef<TLPInputMessageWheel> wheel = TLPInputMessageWheel::init();
    ZRef<TLPInputMessageShortcut> shortcut = TLPInputMessageShortcut::init();
    shortcut->setName(ZString::constant("lock"));
    ZRef<TLPInputMessageTabletPoint> pen = TLPInputMessageTabletPoint::init();
    ZRef<TLPInputMessageTabletProximity> proximity = TLPInputMessageTabletProximity::init();
    const ZRef<TLPInputMessage> injecting[] = {mouseAt(1, 1), keyDown('a'), text, wheel, shortcut, pen, proximity};
    for (const ZRef<TLPInputMessage>& message : injecting) {
        Fixture f([](TLPServerParams& p) { p.usesDisplayManager = false; }, nullptr, {"lock"});
        const int code = RecordingOutput::codeOf(bodyOf(*message));
        // The flag is read at each message: set after start, it holds.
        f.params->observeOnly = true;
        f.send(*message);
        EXPECT_EQ(f.injector->take(), "") << code;
        ASSERT_EQ(f.module->output->count(), 1u) << code;
        ZRef<TLPInputMessageError> error = decodeAs<TLPInputMessageError>(f.module->output->body(0));
        ASSERT_TRUE(error) << code;
        EXPECT_EQ(error->result(), -8) << code;
        ASSERT_TRUE(error->text()) << code;
        EXPECT_STREQ(error->text()->UTF8String(), "Observe mode") << code;
        // Cleared again, the same message goes through.
        f.params->observeOnly = false;
        f.send(*message);
        EXPECT_NE(f.injector->take(), "") << code;
        EXPECT_EQ(f.module->output->count(), 1u) << code;
    }
    // Neither set-display nor the capabilities inject: an observer has both.
    Fixture f([](TLPServerParams& p) { p.observeOnly = true; });
    f.send(*setDisplay(2));
    f.send(codeBody(0));
    EXPECT_EQ(f.module->output->codes(), std::vector<int>{1});
}

TEST(TLPInputServerTest, KeysTextAndShortcutsReachTheInjector) {
    ZRef<TLPInputMessageKeyboard> key = keyDown('a');
    key->setCharacters(ZString::constant("not used"));
    ZRef<TLPInputMessageKeyboard> keyUp = TLPInputMessageKeyboard::init();
    keyUp->setKeySymbol(0xFFE3);
    ZRef<TLPInputMessageUnicode> text = TLPInputMessageUnicode::init();
    text->setText(ZString::stringWithUTF8String("h\xC3\xA9"));
    ZRef<TLPInputMessageShortcut> shortcut = TLPInputMessageShortcut::init();
    shortcut->setName(ZString::constant("lock"));

    Fixture f(nullptr, nullptr, {"lock"});
    f.send(*key);
    f.send(*keyUp);
    f.send(*text);
    f.send(*shortcut);
    EXPECT_EQ(f.injector->take(), "key 97 down; key 65507 up; text h\xC3\xA9; shortcut lock");

    // An injector without shortcuts: the message is ignored with a line.
    ZDebugCapture debug;
    Fixture plain;
    plain.send(*shortcut);
    EXPECT_EQ(plain.injector->take(), "");
    EXPECT_EQ(debug.count("shortcut ignored"), 1u);
    EXPECT_TRUE(plain.failures->codes.empty());
}

TEST(TLPInputServerTest, UnknownCodesAreLoggedAndTheChannelStaysOpen) {
    for (uint8_t code : {6, 14, 1, 8, 10, 255}) {
        ZDebugCapture debug;
        Fixture f;
        f.send(codeBody(code));
        f.send(*keyDown('z'));
        EXPECT_EQ(debug.count("unknown input message " + std::to_string(code) + "!"), 1u) << int(code);
        EXPECT_EQ(f.injector->take(), "key 122 down") << int(code);
        EXPECT_TRUE(f.failures->codes.empty()) << int(code);
        EXPECT_EQ(f.module->output->count(), 0u) << int(code);
    }
}

TEST(TLPInputServerTest, AMessageThatCannotBeDecodedIsNotActedOn) {
    // Field 2 of the mouse as text, field 2 of the keyboard cut short, no
    // code at all, a wire type no coder has.
    const Bytes cases[] = {
        {0x00, 0x04, 0x24, 0x01, 'x'},
        {0x00, 0x06, 0x10},
        {},
        {0x0F},
    };
    for (const Bytes& body : cases) {
        Fixture f([](TLPServerParams& p) { p.usesDisplayManager = false; });
        f.send(body);
        EXPECT_EQ(f.injector->take(), "");
        ASSERT_EQ(f.failures->codes.size(), 1u);
        EXPECT_LT(f.failures->codes[0], 0);
    }
}

TEST(TLPInputServerTest, ItsEndReleasesWhatTheViewerHeldThroughTheInjector) {
    ZRef<RecordingInjector> injector;
    {
        Fixture f;
        injector = f.injector;
        f.send(*keyDown(0xFFE3));
        EXPECT_EQ(injector->take(), "key 65507 down");
        f.module->stop();
        f.module = nullptr;
    }
    EXPECT_EQ(injector->take(), "release held input");
    // A module that never started has no injector to ask.
    ZRef<TLPInputServer> idle = TLPInputServer::createWithDeviceInfo(nullptr);
    idle = nullptr;
}

#include "ArborFoundation/System/ZFakeWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ArborFoundation/System/MWindowMessageProcessor.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

// An observer that logs each call as "name:message" and answers as told; an
// optional action runs inside the call.
class Probe : public ZObject, public MWindowMessageProcessor {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    static ZRef<Probe> create(std::string* log, const char* name, bool answer) {
        ZRef<Probe> probe(new Probe());
        probe->m_log = log;
        probe->m_name = name;
        probe->m_answer = answer;
        return probe;
    }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Probe, ZObject, MWindowMessageProcessor>(this, name);
    }
    bool processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        *m_log += m_name + ":" + std::to_string(message) + "/" + std::to_string(wParam) + "/" +
                  std::to_string(lParam) + " ";
        if (m_action)
            m_action();
        return m_answer;
    }
    std::function<void()> m_action;

private:
    std::string* m_log = nullptr;
    std::string m_name;
    bool m_answer = false;
};
const char Probe::kClassName[] = "ZFakeWindowTestProbe";

TEST(ZFakeWindowTest, DispatchesToTheSubscribersOfEachNumberInOrder) {
    ZRef<ZFakeWindow> window = ZFakeWindow::create();
    std::string log;
    ZRef<Probe> display = Probe::create(&log, "a", false);
    ZRef<Probe> device = Probe::create(&log, "b", true);
    window->subscribe(126, display.get());
    window->subscribe(126, display.get());  // once only
    window->subscribe(537, device.get());
    window->subscribe(126, nullptr);        // ignored

    struct Case {
        uint32_t message;
        bool isHandled;
        const char* log;
    };
    const Case cases[] = {
        {126, false, "a:126/1/2 "},  // one entry despite the second subscribe
        {537, true, "b:537/1/2 "},
        {797, false, ""},            // nobody subscribed
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(window->dispatchMessage(c.message, 1, 2), c.isHandled) << c.message;
        EXPECT_EQ(log, c.log) << c.message;
    }

    // Any observer answering true handles the message; every one is called.
    window->subscribe(126, device.get());
    log.clear();
    EXPECT_TRUE(window->dispatchMessage(126, 0x4444, -1));
    EXPECT_EQ(log, "a:126/17476/-1 b:126/17476/-1 ");

    window->unsubscribe(126, display.get());
    window->unsubscribe(126, device.get());
    window->unsubscribe(126, device.get());  // not subscribed: nothing
    log.clear();
    EXPECT_FALSE(window->dispatchMessage(126, 0, 0));
    EXPECT_EQ(log, "");
}

TEST(ZFakeWindowTest, ChangesMadeInsideACallbackApplyAtOnce) {
    ZRef<ZFakeWindow> window = ZFakeWindow::create();
    std::string log;
    ZRef<Probe> first = Probe::create(&log, "first", false);
    ZRef<Probe> second = Probe::create(&log, "second", true);
    ZRef<Probe> late = Probe::create(&log, "late", true);
    window->subscribe(0x8000, first.get());
    window->subscribe(0x8000, second.get());
    // The first removes the second before its turn, subscribes a newcomer
    // (called from the next message on) and unsubscribes itself.
    first->m_action = [&] {
        window->unsubscribe(0x8000, second.get());
        window->subscribe(0x8000, late.get());
        window->unsubscribe(0x8000, first.get());
    };
    EXPECT_FALSE(window->dispatchMessage(0x8000, 1, 1));
    EXPECT_EQ(log, "first:32768/1/1 ");
    log.clear();
    EXPECT_TRUE(window->dispatchMessage(0x8000, 1, 1));
    EXPECT_EQ(log, "late:32768/1/1 ");
}

TEST(ZFakeWindowTest, TitleAndClassName) {
    ZRef<ZFakeWindow> window = ZFakeWindow::create();
    EXPECT_EQ(ZTestText(window->title()), "Helper Window");
    EXPECT_EQ(window->setTitle(nullptr), kZErrFail);
    EXPECT_EQ(ZTestText(window->title()), "Helper Window");
    // Without a window the title is only stored.
    EXPECT_EQ(window->setTitle(ZString::stringWithUTF8String("Agent 7").get()), kZOK);
    EXPECT_EQ(ZTestText(window->title()), "Agent 7");
    EXPECT_EQ(window->windowHandle(), 0u);
    EXPECT_EQ(ZTestText(ZFakeWindow::windowClassName()), "TLHelperWindow");
    EXPECT_EQ(window->postMessage(ZFakeWindow::windowClassName().get(), window->title().get(), 0, 0x8000, 1, 1),
              kZErrNotImplemented);
}

}  // namespace

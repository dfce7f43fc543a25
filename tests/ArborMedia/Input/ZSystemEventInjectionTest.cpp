#include "ArborMedia/Input/ZSystemEventInjection.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ArborFoundation/Text/ZString.h"

namespace {

// Records what it is asked to perform; fails on request when failWith is
// set, and at failOn (stopping there, as a back end does) when it is given.
class RecordingInjection : public ZSystemEventInjection {
public:
    static ZRef<RecordingInjection> create() { return ZRef<RecordingInjection>(new RecordingInjection); }
    std::vector<ZInputRequest> performed;
    ZResult failWith = kZOK;
    std::optional<ZInputRequest> failOn;

protected:
    ZResult performLocked(const std::vector<ZInputRequest>& requests, bool pause) override {
        (void)pause;
        for (const ZInputRequest& request : requests) {
            performed.push_back(request);
            if (failOn && request == *failOn)
                return kZErrFail;
        }
        return failWith;
    }
};

TEST(ZSystemEventInjectionTest, AnswersItsNamesAndPassesFailuresOn) {
    ZRef<RecordingInjection> injector = RecordingInjection::create();
    EXPECT_NE(ZConformsTo<MSystemEventInjection>(injector), nullptr);
    EXPECT_NE(ZConformsTo<ZSystemEventInjection>(injector), nullptr);
    EXPECT_EQ(injector->injectText(nullptr), kZErrFail);
    EXPECT_EQ(injector->injectKeysym(0xFF9D, true), kZErrFail);
    EXPECT_TRUE(injector->performed.empty());
    injector->failWith = kZErrNotReady;
    EXPECT_EQ(injector->injectMouse({1, 2}, 0, false), kZErrNotReady);
    // The position is taken even when sending failed.
    EXPECT_EQ(injector->lastMousePosition().x, 1.0);
    EXPECT_EQ(injector->injectTabletPoint(ZTabletPoint{}), kZErrFail);  // no pen here
}

TEST(ZSystemEventInjectionTest, ObservingInjectsNothingButStillReleasesModifiers) {
    ZRef<RecordingInjection> injector = RecordingInjection::create();
    ASSERT_EQ(injector->injectKeysym(0xFFE3, true), kZOK);  // Ctrl held before the latch
    injector->performed.clear();
    injector->setObserveOnly(true);
    EXPECT_TRUE(injector->isObserveOnly());
    const struct {
        const char* what;
        ZResult result;
    } calls[] = {
        {"mouse", injector->injectMouse({5, 5}, 1, false)},
        {"scroll", injector->injectScroll({5, 5}, {0, 100}, false)},
        {"keysym", injector->injectKeysym(0xFFE9, true)},
        {"sas", injector->injectKey(46, true)},
        {"lock", injector->injectKey(76, true)},
        {"text", injector->injectText(ZString::constant("x").get())},
        {"relative", injector->injectRelativeMove(0, 0, false)},
        {"pen", injector->injectTabletPoint(ZTabletPoint{})},
        {"proximity", injector->injectTabletProximity(ZTabletProximity{})},
    };
    for (const auto& call : calls)
        EXPECT_EQ(call.result, kZErrNoPermission) << call.what;
    EXPECT_TRUE(injector->performed.empty());
    EXPECT_EQ(injector->releasePressedModifiers(), kZOK);
    ASSERT_EQ(injector->performed.size(), 3u);  // the three Ctrl keys
    EXPECT_FALSE(injector->performed[0].isDown);
    injector->setObserveOnly(false);
    EXPECT_EQ(injector->injectMouse({5, 5}, 0, false), kZOK);
}

TEST(ZSystemEventInjectionTest, ReleasingHeldInputGoesOnPastAReleaseThatFails) {
    ZRef<RecordingInjection> injector = RecordingInjection::create();
    ASSERT_EQ(injector->injectKeysym('a', true), kZOK);
    ASSERT_EQ(injector->injectKeysym(0xFFE1, true), kZOK);  // Shift
    ASSERT_EQ(injector->injectMouse({5, 5}, 0x4, false), kZOK);
    injector->performed.clear();
    injector->setObserveOnly(true);  // the release still works
    ZInputRequest letterUp{ZInputRequest::kKey};
    letterUp.a = 65;
    injector->failOn = letterUp;
    EXPECT_EQ(injector->releaseHeldInput(), kZErrFail);
    // Shift's three keys, the letter that failed, and still the button.
    ASSERT_EQ(injector->performed.size(), 5u);
    EXPECT_EQ(injector->performed[3], letterUp);
    EXPECT_EQ(injector->performed[4].kind, ZInputRequest::kButton);
    EXPECT_EQ(injector->performed[4].a, 3);
    EXPECT_FALSE(injector->performed[4].isDown);
}

}  // namespace

#include "ArborFoundation/App/ZApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/App/ZAppMain.h"
#include "ArborFoundation/App/ZCommandLine.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZSelfExec.h"

namespace {

// What the test application did, in order.
std::string s_events;
// The launch result the test application answers.
ZResult s_launchResult = kZOK;

// The test program's application object: registered for "ZApp", it records
// the host's calls and asks to terminate from the main run loop soon after
// its launch.
class ZTestApp : public ZApp {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new ZTestApp); }

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZTestApp*>(this);
        return ZApp::conformsTo(name);
    }
    ZResult appDidFinishLaunchWithOptions(ZDictionary* options) override {
        bool isService = options && options->boolForKey(ZString::constant(kZAppIsServiceKey).get());
        s_events += isService ? "launch:service " : "launch:console ";
        if (s_launchResult.ok()) {
            EXPECT_TRUE(
                ZPerformSelectorAfterDelay(ZSelector::createWithMethod(this, &ZTestApp::terminate), nullptr, 0.2).ok());
        }
        return s_launchResult;
    }
    void appWillTerminate() override { s_events += "willTerminate "; }
    void terminate() override {
        s_events += "terminate ";
        ZApp::terminate();
    }
    void destroy() override {
        s_events += "destroyed ";
        ZApp::destroy();
    }

protected:
    ZTestApp() = default;
    ~ZTestApp() override = default;
};
Z_DEFINE_CLASS_NAME(ZTestApp);
Z_REGISTER_IMPLEMENTATION(ZTestApp, ZApp, &ZTestApp::create, 1);

TEST(ZAppTest, SharedAppIsTheRegisteredImplementation) {
    ZRef<ZApp> app = ZApp::sharedApp();
    ASSERT_TRUE(app);
    EXPECT_EQ(ZApp::sharedApp().get(), app.get());
    EXPECT_NE(ZConformsTo<ZTestApp>(app), nullptr);
}

TEST(ZAppTest, TerminatingFlagIsSetOnceFromAnyThreadAndStays) {
    ZRef<ZApp> app = ZCreateInstance<ZApp>();
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->isTerminating());
    EXPECT_EQ(app->reservedOperation1(), kZOK);
    EXPECT_EQ(app->reservedOperation2(), kZOK);
    std::vector<std::thread> threads;
    std::atomic<int> sawTerminating{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            app->ZApp::terminate();
            if (app->isTerminating())
                ++sawTerminating;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(sawTerminating, 4);
    EXPECT_TRUE(app->isTerminating());
}

// ZAppMain in a fresh child process, as the service's main uses it: the
// command line is filled and its logging options applied up to the install
// command; the application is launched, the main run loop runs until it
// terminates, then appWillTerminate, then the registry shuts down and
// releases the application. A failed launch skips the loop and
// appWillTerminate and becomes the exit code.
TEST(ZAppMainTest, RunsTheApplicationThroughLaunchAndTermination) {
    const std::string role = ZTestRole();
    if (role == "app-main" || role == "app-main-fails") {
        alarm(60);
        s_launchResult = role == "app-main" ? kZOK : kZErrInvalidArguments;
        ZRef<ZDictionary> options = ZDictionary::dictionaryWithObjectForKey(
            ZNumber::trueNumber().get(), ZString::constant(kZAppIsServiceKey).get());
        const char* argv[] = {"/opt/telvane/Warden", "--zlog:mutemodule=Quiet", "--service:install",
                              "--zlog:mutemodule=Loud"};
        int exitCode = ZAppMain(4, argv, options.get());
        options = nullptr;

        // The shared logger outlives the registry: the option before the
        // install command was applied, the one after it was not.
        ZRef<ZLogger> logger = ZLogger::shared();
        logger->log(kZLogInfo, "Quiet", nullptr, "quiet entry");
        logger->log(kZLogInfo, "Loud", nullptr, "loud entry");
        ZRef<ZArray> lines = logger->memoryLog();
        std::string memory;
        for (uint64_t i = 0; lines && i < lines->count(); ++i)
            memory += ZConformsTo<ZString>(lines->objectAtIndexUnretained(i))->UTF8String() + std::string("\n");
        bool isMutedRight = memory.find("quiet entry") == std::string::npos &&
                            memory.find("loud entry") != std::string::npos;

        std::string expected = role == "app-main" ? "launch:service terminate willTerminate destroyed "
                                                  : "launch:service destroyed ";
        int expectedExit = role == "app-main" ? 0 : kZErrInvalidArguments;
        std::fprintf(stderr, "events: %s exit %d muted right %d\n", s_events.c_str(), exitCode, isMutedRight);
        std::fflush(nullptr);
        _exit(s_events == expected && exitCode == expectedExit && isMutedRight ? 0 : 3);
    }
    for (const char* childRole : {"app-main", "app-main-fails"}) {
        SCOPED_TRACE(childRole);
        ZSelfChild child;
        ASSERT_TRUE(ZStartSelf("ZAppMainTest.RunsTheApplicationThroughLaunchAndTermination", childRole, {},
                               /*pipes=*/false, child));
        EXPECT_EQ(ZWaitForChild(child.pid, 90), 0);
    }
}

}  // namespace

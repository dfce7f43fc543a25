#include "ArborFoundation/App/ZAppMain.h"

#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/App/ZCommandLine.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

namespace {
constexpr const char* kTag = "ZApp";
}  // namespace

ZResult ZAppRunWithMainRunLoop(ZDictionary* options) {
    ZRef<ZApp> app = ZApp::sharedApp();
    if (!app) {
        ZLog(kTag, nullptr, kZLogWarn, "no application is registered");
        return kZErrNotImplemented;
    }
    ZResult launched = app->appDidFinishLaunchWithOptions(options);
    if (launched.failed()) {
        ZLog(kTag, app.get(), kZLogWarn, "launch failed with %d (%s)", launched.code(), ZResultName(launched));
        return launched;
    }
    ZRef<ZRunLoop> mainRunLoop = ZRunLoop::mainRunLoop();
    if (!mainRunLoop) {
        ZLog(kTag, app.get(), kZLogWarn, "no main run loop");
        app->terminate();
    }
    while (!app->isTerminating()) {
        ZResult ran = mainRunLoop->runUntil(kZAppMainLoopSlice);
        if (ran.failed()) {
            // A loop that cannot wait would turn this into a busy loop.
            ZLog(kTag, app.get(), kZLogWarn, "main run loop failed with %d (%s)", ran.code(), ZResultName(ran));
            app->terminate();
        }
    }
    app->appWillTerminate();
    return launched;
}

int ZAppMain(int argc, const char* const* argv, ZDictionary* options) {
    if (ZRef<ZCommandLine> commandLine = ZCommandLine::sharedInstance()) {
        ZResult taken = commandLine->setArguments(argc, argv);
        if (taken.failed())
            ZLog(kTag, nullptr, kZLogWarn, "arguments not taken: %d (%s)", taken.code(), ZResultName(taken));
        commandLine->configureLogging(ZLogger::shared().get(),
                                      ZString::constant(kZCommandLineServiceInstall).get());
    }
    ZResult result = ZAppRunWithMainRunLoop(options);
    ZClassFactory::shutdown();
    ZRunLoop::releaseMainRunLoop();
    return result.failed() ? result.code() : 0;
}

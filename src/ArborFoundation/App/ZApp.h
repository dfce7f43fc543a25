// ZApp: the base of each program's application object. The host (the agent's
// GUI application, the service's entry) obtains the registered implementation
// with sharedApp and drives it in this order, on the thread that then runs
// the main loop:
//   1. fill the shared ZCommandLine;
//   2. sharedApp;
//   3. appDidFinishLaunchWithOptions once (the service passes a dictionary
//      holding kZAppIsServiceKey when it runs as a service); a negative
//      result skips the main loop and becomes the exit code;
//   4. run the main loop until the application terminates;
//   5. appWillTerminate once;
//   6. ZClassFactory::shutdown.
// ZAppRunWithMainRunLoop and ZAppMain (ZAppMain.h) do this for hosts whose main
// loop is the main run loop. A host that learns that the system is ending the
// session calls terminate unless isTerminating is already true.
//
// Implementations register as implementations of "ZApp" with the class
// registry; the shared object is made on the first sharedApp and released
// with the other singletons at shutdown.
//
// terminate and isTerminating may be called from any thread (the flag is
// guarded by the application's lock); the rest runs on the main thread.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZDictionary;

// Launch option key (its value a boolean): the program runs as a service.
extern const char kZAppIsServiceKey[];

class ZApp : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The program's application object, made on first request; null when no
    // implementation is registered or after the registry has shut down.
    static ZRef<ZApp> sharedApp();

    void* conformsTo(ZClassName name) override;

    // The program's start-up; options may be null. A negative result means
    // the program must exit with it.
    virtual ZResult appDidFinishLaunchWithOptions(ZDictionary* options) = 0;
    // Reserved; neither program overrides or calls them. Both answer kZOK.
    virtual ZResult reservedOperation1();
    virtual ZResult reservedOperation2();
    // Called once before the program exits; does nothing here.
    virtual void appWillTerminate();
    // Sets the terminating flag, which stays set. Implementations extend it to
    // end their main loop.
    virtual void terminate();
    virtual bool isTerminating();

protected:
    ZApp();
    ~ZApp() override;

private:
    std::recursive_mutex m_lock;  // guards m_isTerminating
    bool m_isTerminating = false;
};

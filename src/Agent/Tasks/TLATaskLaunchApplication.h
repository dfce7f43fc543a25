// TLATaskLaunchApplication (tag "launchApplication"): starts a program as
// the user of a session, on the thread "TLATaskLaunchApplication".
// Parameters (strings): "application" (a program name or path, a document,
// or a desktop entry file) and "systemSessionID". The finished result is
// {"status": the launch's 0 or -1, or -5 when a parameter is missing or not
// a string}. The program's arguments never pass through a shell. A cancelled
// task reports nothing.
#pragma once

#include "Shared/Tasks/TLATask.h"

class TLATaskLaunchApplication : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;

protected:
    TLATaskLaunchApplication() = default;
    ~TLATaskLaunchApplication() override = default;

private:
    void run();
};

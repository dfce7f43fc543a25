// TLATaskConsoleUsers (tag "consoleUsers"): reports the users of the
// console, on the thread "TLATaskConsoleUsers". The platform keeps no such
// list, so the finished result is {"status": 0} without "users". A cancelled
// task reports nothing.
#pragma once

#include "Shared/Tasks/TLATask.h"

class TLATaskConsoleUsers : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;

protected:
    TLATaskConsoleUsers() = default;
    ~TLATaskConsoleUsers() override = default;

private:
    void run();
};

// TLATaskKillProcess (tag "killProcess"): ends processes by id, on the
// thread that starts it. Parameters: "pids" (array of numbers), "type"
// (string, optional). Result, finished: {"status": 0 when at least one
// process was ended, else -1} with "errors" [{"pid": the element as given,
// "status": negative code}] when a kill failed. "pids" of another kind than
// an array answers -5.
//
// The platform's subclass ends one process (killProcess) and registers as
// the implementation of "TLATaskKillProcess", not of "TLATask": a request
// by tag never finds it.
#pragma once

#include "Shared/Tasks/TLATask.h"

class TLATaskKillProcess : public TLATask {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    // Nothing to stop: start returns when every process was handled.
    void cancel() override;

    // Ends the process; kZOK or a negative code.
    virtual ZResult killProcess(int32_t pid, ZString* type) = 0;

protected:
    TLATaskKillProcess() = default;
    ~TLATaskKillProcess() override = default;
};

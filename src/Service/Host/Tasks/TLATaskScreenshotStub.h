// TLATaskScreenshotStub (tag "screenshot"): the service's stand-in for the
// screenshot task. It only tells the cloud agent that screenshots are taken
// by the agent in the user's session (wantsSessionAgent is true); the
// service never starts it, and start and cancel do nothing.
#pragma once

#include "Shared/Tasks/TLATask.h"

class TLATaskScreenshotStub : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;
    bool wantsSessionAgent(ZDictionary* params) override;

protected:
    TLATaskScreenshotStub();
    ~TLATaskScreenshotStub() override;
};

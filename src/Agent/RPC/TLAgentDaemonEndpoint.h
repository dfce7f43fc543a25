// TLAgentDaemonEndpoint: where the service's local RPC server listens. The
// agent asks at every connection attempt, so a service that restarts on
// another port is found again.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZSocketEndpoint;

class TLAgentDaemonEndpoint : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    // The endpoint, or null while none is known (the service is not
    // installed or not running). Any thread.
    virtual ZRef<ZSocketEndpoint> endpoint() = 0;

protected:
    TLAgentDaemonEndpoint() = default;
    ~TLAgentDaemonEndpoint() override = default;
};

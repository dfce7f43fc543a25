// ZBonjourServer: the process's link to the multicast DNS responder. It runs
// the DNS-SD operations of the published services on one thread, "MDNS", and
// serialises every DNS-SD call. The platform's server registers as this
// interface's implementation; the process uses one shared instance.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZBonjourServer : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Whether the responder answered when the server was made.
    virtual bool isAvailable() = 0;
    // Starts the "MDNS" thread once; later calls answer 0 without starting
    // anything. -1 when the responder is not available.
    virtual ZResult start() = 0;

protected:
    ~ZBonjourServer() override = default;
};

// ZBonjourPublisherService: one service announced by DNS-SD. start registers
// it; the registration lasts until the service's last reference goes.
// Registration observers are performed with (service, result: 0 when the
// network accepted the registration, -1 for an error) once for every answer,
// on the publisher's own thread; they must not wait for other threads.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZString;

class ZBonjourPublisherService : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Owners add their observers before start.
    virtual ZCallbackList& registrationObservers() = 0;
    // 0 when the registration was handed to DNS-SD, -1 when it was refused
    // (then no observer is performed).
    virtual ZResult start() = 0;
    virtual ZRef<ZString> serviceType() = 0;

protected:
    ~ZBonjourPublisherService() override = default;
};

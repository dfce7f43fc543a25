// ZBonjourPublisher: announces services on the local network by DNS-SD. The
// platform's publisher registers as its implementation; availablePublisher
// answers the first one that says it can publish now.
//
// Any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZData;
class ZSelector;
class ZString;

class ZBonjourPublisher : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The shared instance of the first registered publisher that is
    // available, or null.
    static ZRef<ZBonjourPublisher> availablePublisher();

    virtual bool isAvailable() = 0;
    // Publishes the service (an empty name and domain: the computer's name
    // and the default domain) and answers its registration, which withdraws
    // the service when released. The observer is performed (registration,
    // result code, registered name) once the network answered.
    virtual ZRef<ZObject> publish(const ZString* name, const ZString* type, const ZString* domain, int32_t port,
                                  const ZData* txtRecord, ZRef<ZSelector> resultObserver) = 0;

    // The DNS-SD text record: "uid=" with the id (a zero-length entry
    // without one), "os=" with the system's tag, then "tlp=1" and
    // "tlp_ft=1" when those are allowed; each entry after its length byte.
    static ZRef<ZData> txtRecord(const ZString* uniqueID, const ZString* osTag, bool allowsRemoteControl,
                                 bool allowsFileTransfer);

protected:
    ~ZBonjourPublisher() override = default;
};

// ZBonjourPublisher: announces services of this computer on the local network
// by DNS-SD. The platform's publisher registers as this interface's
// implementation; availablePublisher answers the first one that says it can
// publish.
//
// Any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZBonjourPublisherService;
class ZData;
class ZSelector;
class ZString;

class ZBonjourPublisher : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Creates the registered implementations in turn and answers the first
    // that is available; null when none is.
    static ZRef<ZBonjourPublisher> availablePublisher();

    virtual bool isAvailable() = 0;
    // A new service, not yet started. An empty name and domain let DNS-SD
    // choose the computer's name and the default domain; a null host means
    // this computer. port: 1 to 65535 (start refuses others); txtRecord:
    // the TXT data, null for none.
    virtual ZRef<ZBonjourPublisherService> serviceWithDomain(const ZString* domain, const ZString* type,
                                                             const ZString* name, const ZString* host, int32_t port,
                                                             const ZData* txtRecord) = 0;

    // Creates the service for this computer, adds the observer (performed
    // with the service and the result, 0 when published) and starts it.
    // The started service, which withdraws the registration when its last
    // reference goes; null when it could not be started.
    virtual ZRef<ZObject> publish(const ZString* name, const ZString* type, const ZString* domain, int32_t port,
                                  const ZData* txtRecord, ZRef<ZSelector> resultObserver);

    // The DNS-SD text record: "uid=" with the id (a zero-length entry
    // without one), "os=" with the system's tag, then "tlp=1" and
    // "tlp_ft=1" when those are allowed; each entry after its length byte.
    static ZRef<ZData> txtRecord(const ZString* uniqueID, const ZString* osTag, bool allowsRemoteControl,
                                 bool allowsFileTransfer);

protected:
    ~ZBonjourPublisher() override = default;
};

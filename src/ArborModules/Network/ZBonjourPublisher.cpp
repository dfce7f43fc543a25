#include "ArborModules/Network/ZBonjourPublisher.h"

#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"

Z_DEFINE_CLASS_NAME(ZBonjourPublisher);

ZRef<ZBonjourPublisher> ZBonjourPublisher::availablePublisher() {
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    const int64_t count = factory ? factory->implementationCount(true, kClassName) : 0;
    for (int64_t i = 0; i < count; ++i) {
        ZRef<ZBonjourPublisher> publisher(ZConformsTo<ZBonjourPublisher>(factory->createInstance(true, kClassName, i)));
        if (publisher && publisher->isAvailable())
            return publisher;
    }
    return nullptr;
}

ZRef<ZObject> ZBonjourPublisher::publish(const ZString* name, const ZString* type, const ZString* domain, int32_t port,
                                         const ZData* txtRecord, ZRef<ZSelector> resultObserver) {
    ZRef<ZBonjourPublisherService> service = serviceWithDomain(domain, type, name, nullptr, port, txtRecord);
    if (!service)
        return nullptr;
    service->registrationObservers().add(std::move(resultObserver));
    if (service->start().failed())
        return nullptr;
    return ZRef<ZObject>(service->object());
}

ZRef<ZData> ZBonjourPublisher::txtRecord(const ZString* uniqueID, const ZString* osTag, bool allowsRemoteControl,
                                         bool allowsFileTransfer) {
    std::string record;
    // One entry: its length byte, then its text; an entry longer than a
    // length byte can say is cut short.
    auto add = [&record](std::string entry) {
        if (entry.size() > 255)
            entry.resize(255);
        record.push_back(static_cast<char>(entry.size()));
        record += entry;
    };
    const char* id = uniqueID ? uniqueID->UTF8String() : nullptr;
    add(id ? std::string("uid=") + id : std::string());
    const char* os = osTag ? osTag->UTF8String() : nullptr;
    add(std::string("os=") + (os ? os : ""));
    if (allowsRemoteControl)
        add("tlp=1");
    if (allowsFileTransfer)
        add("tlp_ft=1");
    return ZData::dataWithBytes(record.data(), record.size());
}

#include "Service/Cloud/TLHyperUDPProbe.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

ZRef<ZString> key(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

}  // namespace

ZRef<ZData> TLHyperUDPProbe::datagram(const ZString* session, const ZSocketEndpoint* localEndpoint, int64_t tryIndex,
                                      double timestamp) {
    if (!session || !localEndpoint || !localEndpoint->address())
        return nullptr;
    ZRef<ZString> sourceAddress = localEndpoint->address()->stringValue();
    ZRef<ZMutableDictionary> probe = ZMutableDictionary::dictionary();
    if (!sourceAddress || !probe)
        return nullptr;
    const bool isBuilt =
        probe->setObjectForKey(const_cast<ZString*>(session), key("session").get()).ok() &&
        probe->setObjectForKey(sourceAddress.get(), key("src_ip").get()).ok() &&
        probe->setObjectForKey(ZNumber::numberWithInt(localEndpoint->port()).get(), key("src_port").get()).ok() &&
        probe->setObjectForKey(ZNumber::numberWithLongLong(tryIndex).get(), key("try").get()).ok() &&
        probe->setObjectForKey(ZNumber::numberWithDouble(timestamp).get(), key("ts").get()).ok();
    if (!isBuilt)
        return nullptr;
    return ZPropertyList::binaryDataWithPropertyList(probe.get());
}

TLHyperUDPProbe::Reply::Reply() = default;
TLHyperUDPProbe::Reply::~Reply() = default;
TLHyperUDPProbe::Reply::Reply(const Reply&) = default;
TLHyperUDPProbe::Reply::Reply(Reply&&) noexcept = default;
TLHyperUDPProbe::Reply& TLHyperUDPProbe::Reply::operator=(const Reply&) = default;
TLHyperUDPProbe::Reply& TLHyperUDPProbe::Reply::operator=(Reply&&) noexcept = default;

const char* TLHyperUDPProbe::statusName(Status status) {
    switch (status) {
    case Status::kOK:
        return "ok";
    case Status::kNotPropertyList:
        return "not a property list";
    case Status::kNotDictionary:
        return "not a dictionary";
    case Status::kNoSession:
        return "no session string";
    case Status::kBadAddress:
        return "no numeric ip_address string";
    case Status::kBadPort:
        return "no integer port from 1 to 65535";
    }
    return "unknown";
}

TLHyperUDPProbe::Status TLHyperUDPProbe::readReply(const void* bytes, uint64_t length, Reply& reply) {
    reply = Reply();
    // The reader checks every offset and count against the bytes given.
    ZRef<ZObject> root = bytes ? ZPropertyList::propertyListWithBytes(bytes, length) : nullptr;
    if (!root)
        return Status::kNotPropertyList;
    reply.dictionary.reset(ZConformsTo<ZDictionary>(root.get()));
    if (!reply.dictionary)
        return Status::kNotDictionary;
    // The session must be text: a number or data never matches ours.
    reply.session = reply.dictionary->stringForKey(key("session").get());
    if (!reply.session)
        return Status::kNoSession;
    // The public address as numeric text; a host name is never looked up.
    ZRef<ZString> addressText = reply.dictionary->stringForKey(key("ip_address").get());
    reply.address = addressText ? ZSocketAddress::addressWithString(addressText.get()) : nullptr;
    if (!reply.address)
        return Status::kBadAddress;
    // The public port as an integer of the port range: a real, a boolean or
    // a string is another kind and is refused, not converted.
    ZRef<ZNumber> port = reply.dictionary->numberForKey(key("port").get());
    if (!port || !port->isInteger())
        return Status::kBadPort;
    const int64_t value = port->longLongValue();
    if (value < 1 || value > 65535)
        return Status::kBadPort;
    reply.port = static_cast<int32_t>(value);
    return Status::kOK;
}

ZRef<ZSocketEndpoint> TLHyperUDPProbe::reportedEndpoint(const Reply& reply) {
    if (!reply.address || reply.port < 1 || reply.port > 65535)
        return nullptr;
    return ZSocketEndpoint::endpointWithAddress(reply.address.get(), reply.port);
}

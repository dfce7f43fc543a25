// ZNetIfaceListLinux: the registered ZNetIfaceList on Linux. The links and
// their addresses come from the kernel over netlink (in its order: links by
// the kernel's list, addresses as it dumps them); "ifType" maps the hardware
// type onto IANA numbers (Ethernet 6, wireless 71 when /sys/class/net/<name>
// has "wireless", loopback 24, PPP 23, tunnels 131, else other 1); "up" is
// the kernel's "running" state of an interface that is up; "friendlyName"
// is the interface name.
//
// Any thread; no state.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Network/ZNetIfaceList.h"

struct ZNetlinkRecords;

class ZNetIfaceListLinux : public ZObject, public ZNetIfaceList {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZMutableDictionary> interfacesByName(bool includeInactive) override;
    ZRef<ZMutableArray> interfaces(bool includeInactive) override;
    ZRef<ZString> primaryInterfaceName() override;
    ZRef<ZString> friendlyNameForInterface(ZString* name) override;
    ZRef<ZMutableArray> activeAddresses() override;

    // The records built from the kernel's link and address records.
    static ZRef<ZMutableArray> interfacesFromRecords(const ZNetlinkRecords& records, bool includeInactive);

protected:
    ZNetIfaceListLinux() = default;
    ~ZNetIfaceListLinux() override;
};

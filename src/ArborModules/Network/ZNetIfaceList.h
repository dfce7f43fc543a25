// ZNetIfaceList: the computer's network interfaces, read afresh from the
// system at every call, as plain dictionaries:
//   "name" ZString, "ifIndex" unsigned 32-bit, "orderIndex" position in the
//   system's list (counting every interface), "addresses" array of
//   ZSocketAddress (unicast, IPv4 and IPv6, in the system's order) and
//   "address" (the last IPv4 one, else the first) when there are any,
//   "friendlyName", "ether" ZData (hardware address) when it has one, "mtu",
//   "ifType" (IANA number), "loopback" and "up" (true, present only when
//   so), "netmask" (IPv4 ZSocketAddress, of the last IPv4 address).
// An interface is active when it is up, not loopback and has an address.
//
// The platform's list registers as this interface's implementation.
// Any thread; the object holds no state. Results belong to the caller.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZMutableArray;
class ZMutableDictionary;
class ZString;

class ZNetIfaceList : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A new list object from the class registry; null when none is registered.
    static ZRef<ZNetIfaceList> create();

    // The records by "name", built from interfaces(includeInactive); empty
    // when the list cannot be read.
    virtual ZRef<ZMutableDictionary> interfacesByName(bool includeInactive) = 0;
    // The records in the system's order, all of them or the active ones;
    // null when the system cannot be asked.
    virtual ZRef<ZMutableArray> interfaces(bool includeInactive) = 0;
    // The "name" of the first active interface; null when there is none.
    virtual ZRef<ZString> primaryInterfaceName() = 0;
    // The "friendlyName" of the first interface with that name (null when it
    // has none); the name itself when no interface has it.
    virtual ZRef<ZString> friendlyNameForInterface(ZString* name) = 0;
    // The addresses of the active interfaces, interface by interface; empty
    // (never null) when there are none or the list cannot be read.
    virtual ZRef<ZMutableArray> activeAddresses() = 0;

protected:
    ~ZNetIfaceList() override = default;
};

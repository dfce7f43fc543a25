// ZNetworkReportLinux: the network area of the inventory report. An array
// with one dictionary per network adapter of the inventory that has a
// connection name, in the inventory's order: its name and connection name,
// type, hardware address, connection status, the addresses, masks, DNS
// domain and servers of its configuration, its byte counters (the kernel's
// 64-bit ones: no wrap at 4 GiB), whether it is active and its link speed,
// with "uid", the digest of the adapter's name. Three sources are merged:
// the inventory's adapters and their configurations, the adapter list
// (matched by connection name) and the interface table (matched by index).
// Null when the inventory or its adapter query is missing; a missing list or
// table leaves only their keys out (the list's failure is logged).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"
#include "Platform/IPHelper/ZIPHelperLinux.h"

class ZMutableArray;
class ZWbemAccessor;

class ZNetworkReportLinux : public ZObject, public ZNetworkReport {
    Z_DECLARE_CLASS();

public:
    using AdapterMap = std::map<std::string, ZIPHelperLinux::Adapter>;
    using InterfaceTable = std::map<int32_t, ZIPHelperLinux::InterfaceRow>;

    // A report on this machine's network namespace (registered creator).
    static ZRef<ZObject> create();
    // A report that reads /sys below root ("" the system's own) and the
    // resolver configuration at resolverPath.
    static ZRef<ZNetworkReportLinux> createWithSources(const std::string& root, const std::string& resolverPath);
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The report's array from the three sources (null inventory: null).
    static ZRef<ZMutableArray> reportFrom(ZWbemAccessor* inventory, const AdapterMap& adapters,
                                          const InterfaceTable& statistics);

protected:
    ZNetworkReportLinux() = default;
    ~ZNetworkReportLinux() override = default;

private:
    std::string m_root;          // prefix of the /sys paths; "" the system's own
    std::string m_resolverPath;  // resolv.conf
};

// ZNetScannerIPRange: what every scanner has: the hosts to scan and two
// observer lists. serverFoundObservers are performed with (scanner, host)
// when a probe of that host has found its service, finishedObservers with
// (scanner) when a scan has ended by itself. Owners append to the lists
// before starting the scan; observers run on the scan thread.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZArray;

class ZNetScannerIPRange : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    // Replaces the hosts (ZNetScannerServer); before the scan starts.
    void setServers(ZArray* servers);
    ZRef<ZArray> servers();

    ZCallbackList serverFoundObservers;
    ZCallbackList finishedObservers;

protected:
    ZNetScannerIPRange() = default;
    ~ZNetScannerIPRange() override;

    std::recursive_mutex m_lock;  // guards m_servers and the fields of subclasses
    ZRef<ZArray> m_servers;
};

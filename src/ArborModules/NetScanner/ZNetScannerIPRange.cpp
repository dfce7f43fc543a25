#include "ArborModules/NetScanner/ZNetScannerIPRange.h"

#include "ArborFoundation/Collections/ZArray.h"

Z_DEFINE_CLASS_NAME(ZNetScannerIPRange);

ZNetScannerIPRange::~ZNetScannerIPRange() = default;

void* ZNetScannerIPRange::conformsTo(ZClassName name) { return ZConformsToChain<ZNetScannerIPRange, ZObject>(this, name); }

void ZNetScannerIPRange::setServers(ZArray* servers) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_servers.reset(servers);
}

ZRef<ZArray> ZNetScannerIPRange::servers() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_servers;
}

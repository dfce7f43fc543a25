#include "Agent/Printer/TLPPrinterDeviceInfo.h"

#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLPPrinterDeviceInfo);

ZRef<TLPPrinterDeviceInfo> TLPPrinterDeviceInfo::create(uint32_t deviceId, ZString* name, ZData* data) {
    ZRef<TLPPrinterDeviceInfo> info(new (std::nothrow) TLPPrinterDeviceInfo());
    if (!info)
        return nullptr;
    info->m_deviceId = deviceId;
    info->m_name.reset(name);
    info->m_data.reset(data);
    return info;
}

TLPPrinterDeviceInfo::~TLPPrinterDeviceInfo() = default;

void* TLPPrinterDeviceInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPPrinterDeviceInfo, ZObject>(this, name);
}

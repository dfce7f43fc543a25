#include "ArborFoundation/System/ZCPUInfo.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZCPUInfo);

const char* ZCPUArchitectureName(int32_t architecture) {
    switch (architecture) {
    case kZCPUArchitectureX86:
        return "x86";
    case kZCPUArchitectureX86_64:
        return "x86_64";
    case kZCPUArchitectureARM:
        return "ARM";
    case kZCPUArchitectureARM64:
        return "ARM64";
    case kZCPUArchitecture68k:
        return "68k";
    default:
        return "Unknown";
    }
}

ZRef<ZCPUInfo> ZCPUInfo::sharedInfo() { return ZSharedInstance<ZCPUInfo>(); }

void* ZCPUInfo::conformsTo(ZClassName name) { return ZConformsToChain<ZCPUInfo, ZObject>(this, name); }

ZRef<ZString> ZCPUInfo::architectureName() const {
    return ZString::stringWithUTF8String(ZCPUArchitectureName(architecture()));
}

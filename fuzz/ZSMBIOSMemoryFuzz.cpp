// Feeds arbitrary bytes to the memory report as the raw SMBIOS blob the
// firmware hands out. Nothing may crash, hang or read outside the input;
// every module that comes out has a non-empty slot name, and a size, when it
// has one, of whole kilobytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "PlatformBackends/ArborModules/Reports/ZMemoryReportLinux.h"
#include "ArborModules/Reports/ZReportKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZRef<ZMutableArray> modules = ZMemoryReportLinux::modulesFromSMBIOS(data, size);
    if (modules && modules->count() == 0)
        abort();  // no modules is null, not an empty array
    for (uint64_t i = 0; modules && i < modules->count(); ++i) {
        auto* module = ZConformsTo<ZDictionary>(modules->objectAtIndexUnretained(i));
        ZRef<ZString> slot = module ? module->stringForKey(ZString::constant(kZSystemReportMemorySlotName).get()) : nullptr;
        if (!slot || slot->length() == 0)
            abort();
        ZRef<ZNumber> bytes = module->numberForKey(ZString::constant(kZSystemReportMemorySize).get());
        if (bytes && bytes->unsignedLongLongValue() % 1024 != 0)
            abort();
    }
    return 0;
}

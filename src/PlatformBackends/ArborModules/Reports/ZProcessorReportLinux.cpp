#include "PlatformBackends/ArborModules/Reports/ZProcessorReportLinux.h"

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/WMI/ZWbemAccessor.h"

Z_DEFINE_CLASS_NAME(ZProcessorReportLinux);
Z_REGISTER_IMPLEMENTATION(ZProcessorReportLinux, ZProcessorReport, &ZProcessorReportLinux::create, 1);

namespace {

constexpr char kTag[] = "ProcessorReportWin32";
// Processor types kept: central and math processors.
constexpr int32_t kCentralProcessor = 3;
constexpr int32_t kMathProcessor = 4;
constexpr uint64_t kHertzPerMegahertz = 1000000;

ZString* key(const char* text) { return ZString::constant(text).get(); }

// The number under the key, copied into the report under another.
void copyNumber(const ZDictionary& from, const char* name, ZMutableDictionary& to, const char* reportKey) {
    if (ZRef<ZNumber> number = from.numberForKey(key(name)))
        ZReportSetValue(to, number.get(), reportKey);
}

}  // namespace

ZRef<ZObject> ZProcessorReportLinux::create() { return ZRef<ZObject>(new ZProcessorReportLinux()); }

void* ZProcessorReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZProcessorReportLinux, ZObject, ZProcessorReport, MReport>(this, name);
}

ZRef<ZObject> ZProcessorReportLinux::report() {
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::create();
    return reportFrom(inventory.get());
}

ZRef<ZMutableArray> ZProcessorReportLinux::reportFrom(ZWbemAccessor* inventory) {
    if (!inventory)
        return nullptr;
    ZRef<ZArray> systems = inventory->executeQuery(ZString::constant("select * from Win32_ComputerSystem").get());
    if (!systems || systems->count() == 0) {
        ZLog(kTag, nullptr, kZLogDebug, "no Win32_ComputerSystem instances found.");
        return nullptr;
    }
    ZDictionary* system = ZConformsTo<ZDictionary>(systems->objectAtIndexUnretained(0));
    ZRef<ZString> name = system ? system->stringForKey(key("Name")) : nullptr;
    if (!name) {
        ZLog(kTag, nullptr, kZLogDebug, "no name found for computer system.");
        return nullptr;
    }
    ZRef<ZMutableArray> processors = ZMutableArray::array();
    if (!processors)
        return nullptr;
    const std::string query = std::string("associators of {Win32_ComputerSystem.Name=\"") + name->UTF8String() +
                              "\"} where AssocClass = Win32_ComputerSystemProcessor";
    ZRef<ZString> queryText = ZString::stringWithUTF8String(query.c_str());
    ZRef<ZArray> objects = queryText ? inventory->executeQuery(queryText.get()) : nullptr;
    for (uint64_t i = 0; objects && i < objects->count(); ++i) {
        ZDictionary* object = ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(i));
        ZRef<ZNumber> type = object ? object->numberForKey(key("ProcessorType")) : nullptr;
        if (!type || (type->intValue() != kCentralProcessor && type->intValue() != kMathProcessor))
            continue;
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        if (!entry)
            return nullptr;
        ZReportSetValue(*entry, ZReportUID(object->stringForKey(key("DeviceID")).get()).get(), kZReportUIDKey);
        ZReportSetValue(*entry, object->stringForKey(key("Name")).get(), kZSystemReportProcessorName);
        copyNumber(*object, "L2CacheSize", *entry, kZSystemReportProcessorL2CacheSize);
        copyNumber(*object, "L3CacheSize", *entry, kZSystemReportProcessorL3CacheSize);
        copyNumber(*object, "NumberOfCores", *entry, kZSystemReportProcessorPhysicalCoreCount);
        copyNumber(*object, "NumberOfLogicalProcessors", *entry, kZSystemReportProcessorLogicalCoreCount);
        if (ZRef<ZNumber> megahertz = object->numberForKey(key("MaxClockSpeed"))) {
            const uint64_t hertz = static_cast<uint64_t>(static_cast<uint32_t>(megahertz->intValue())) * kHertzPerMegahertz;
            ZReportSetValue(*entry, ZNumber::numberWithUnsignedLongLong(hertz).get(), kZSystemReportProcessorFrequency);
        }
        if (processors->addObject(entry.get()).failed())
            return nullptr;
    }
    return processors;
}

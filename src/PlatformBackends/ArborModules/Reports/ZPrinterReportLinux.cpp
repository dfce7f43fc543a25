#include "PlatformBackends/ArborModules/Reports/ZPrinterReportLinux.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Printing/ZPrinterListCUPS.h"

Z_DEFINE_CLASS_NAME(ZPrinterReportLinux);
Z_REGISTER_IMPLEMENTATION(ZPrinterReportLinux, ZPrinterReport, &ZPrinterReportLinux::create, 1);

namespace {

ZString* key(const char* text) { return ZString::constant(text).get(); }

}  // namespace

ZRef<ZObject> ZPrinterReportLinux::create() { return ZRef<ZObject>(createWithServer(std::string()).get()); }

ZRef<ZPrinterReportLinux> ZPrinterReportLinux::createWithServer(const std::string& server) {
    ZRef<ZPrinterReportLinux> report(new ZPrinterReportLinux());
    report->m_server = server;
    return report;
}

void* ZPrinterReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZPrinterReportLinux, ZObject, ZPrinterReport, MReport>(this, name);
}

ZRef<ZObject> ZPrinterReportLinux::report() {
    ZRef<ZArray> printers = ZPrinterListCUPS::printers(m_server);
    return reportFrom(printers.get());
}

ZRef<ZMutableArray> ZPrinterReportLinux::reportFrom(const ZArray* printers) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return nullptr;
    for (uint64_t i = 0; printers && i < printers->count(); ++i) {
        ZDictionary* printer = ZConformsTo<ZDictionary>(printers->objectAtIndexUnretained(i));
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        if (!printer || !entry || list->addObject(entry.get()).failed())
            continue;
        ZReportSetValue(*entry, ZReportUID(printer->stringForKey(key("DeviceID")).get()).get(), kZReportUIDKey);
        ZReportSetValue(*entry, printer->numberForKey(key("Default")).get(), kZSystemReportPrinterIsDefault);
        ZReportSetValue(*entry, printer->stringForKey(key("Name")).get(), kZSystemReportPrinterModel);
        // A printer reached through a local port may still be a network
        // printer: only a local one that is not a network printer counts.
        ZRef<ZNumber> isLocal = printer->numberForKey(key("Local"));
        ZRef<ZNumber> isNetwork = printer->numberForKey(key("Network"));
        ZReportSetValue(*entry,
                        ZNumber::numberWithBool(isLocal && isLocal->boolValue() && !(isNetwork && isNetwork->boolValue()))
                            .get(),
                        kZSystemReportPrinterIsLocal);
        if (ZRef<ZNumber> status = printer->numberForKey(key("PrinterStatus")))
            ZReportSetValue(*entry, ZReportPrinterStatusName(static_cast<uint32_t>(status->intValue())).get(),
                            kZSystemReportPrinterStatus);
    }
    return list;
}

#include "PlatformBackends/ArborModules/Reports/ZUpdatesReportLinux.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Updates/ZAptUpgradeSimulation.h"

Z_DEFINE_CLASS_NAME(ZUpdatesReportLinux);
Z_REGISTER_IMPLEMENTATION(ZUpdatesReportLinux, ZUpdatesReport, &ZUpdatesReportLinux::create, 1);

namespace {

constexpr char kTag[] = "ZUpdatesReportWin32";

}  // namespace

ZRef<ZObject> ZUpdatesReportLinux::create() { return ZRef<ZObject>(createWithAptRoot(std::string()).get()); }

ZRef<ZUpdatesReportLinux> ZUpdatesReportLinux::createWithAptRoot(const std::string& aptRoot) {
    ZRef<ZUpdatesReportLinux> report(new ZUpdatesReportLinux());
    report->m_aptRoot = aptRoot;
    return report;
}

void* ZUpdatesReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZUpdatesReportLinux, ZObject, ZUpdatesReport, MReport>(this, name);
}

ZRef<ZObject> ZUpdatesReportLinux::report() {
    std::string output;
    if (ZResult result = ZAptUpgradeSimulation::run(m_aptRoot, output); result.failed()) {
        ZLog(kTag, this, kZLogWarn, "failed to find updates with error 0x%x.", result.code());
        return nullptr;
    }
    ZRef<ZMutableDictionary> counts = ZMutableDictionary::dictionary();
    if (!counts)
        return nullptr;
    uint32_t installs = 0;
    if (ZAptUpgradeSimulation::installCount(output, installs))
        ZReportSetValue(*counts, ZNumber::numberWithUnsignedInt(installs).get(), kZSystemReportUpdatesRequiredCount);
    else
        ZLog(kTag, this, kZLogWarn, "failed to read the update list.");
    ZReportSetValue(*counts, ZNumber::numberWithUnsignedInt(0).get(), kZSystemReportUpdatesOptionalCount);
    ZReportSetValue(*counts, ZNumber::numberWithUnsignedInt(0).get(), kZSystemReportUpdatesDriverCount);
    return counts;
}

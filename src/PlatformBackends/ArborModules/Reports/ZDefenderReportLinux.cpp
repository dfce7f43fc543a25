#include "PlatformBackends/ArborModules/Reports/ZDefenderReportLinux.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"

Z_DEFINE_CLASS_NAME(ZDefenderReportLinux);
Z_REGISTER_IMPLEMENTATION(ZDefenderReportLinux, ZDefenderReport, &ZDefenderReportLinux::create, 1);

namespace {

constexpr char kTag[] = "ZDefenderReportWin32";

}  // namespace

ZRef<ZObject> ZDefenderReportLinux::create() {
    return ZRef<ZObject>(createWithLibrary(ZString::constant(kLibraryPath).get()).get());
}

ZRef<ZDefenderReportLinux> ZDefenderReportLinux::createWithLibrary(const ZString* path) {
    ZRef<ZDefenderReportLinux> report(new ZDefenderReportLinux());
    report->init(path);
    return report;
}

ZDefenderReportLinux::~ZDefenderReportLinux() = default;

void* ZDefenderReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDefenderReportLinux, ZObject, ZDefenderReport, MReport>(this, name);
}

void ZDefenderReportLinux::init(const ZString* path) {
    const char* native = path ? path->UTF8String() : nullptr;
    m_library = ZDLL::dll();
    // Only an absolute path names one file whatever the search order says.
    if (!m_library || !native || native[0] != '/' || m_library->load(path).failed()) {
        ZLog(kTag, this, kZLogWarn, "failed to load library.");
        return;
    }
    m_status = reinterpret_cast<StatusFunction>(m_library->symbol(ZString::constant("WDStatus").get()));
    m_open = reinterpret_cast<OpenFunction>(m_library->symbol(ZString::constant("MpManagerOpen").get()));
    m_close = reinterpret_cast<CloseFunction>(m_library->symbol(ZString::constant("MpHandleClose").get()));
}

bool ZDefenderReportLinux::isLoaded() const { return m_status && m_open && m_close; }

ZRef<ZObject> ZDefenderReportLinux::report() {
    if (!isLoaded())
        return nullptr;
    int32_t isEnabled = 0;
    if (const int32_t status = m_status(&isEnabled); status < 0) {
        ZLog(kTag, this, kZLogWarn, "failed to check Windows Defender status with error 0x%x.", status);
        return nullptr;
    }
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    if (!result)
        return nullptr;
    ZReportSetValue(*result, ZString::constant(kZSystemReportDefenderUID).get(), kZReportUIDKey);
    ZReportSetValue(*result, ZNumber::numberWithBool(isEnabled != 0).get(), kZSystemReportDefenderEnabled);
    // Opening and closing a client handle only probes the client; its
    // outcome goes to the log and never changes the answer.
    void* handle = nullptr;
    if (const int32_t opened = m_open(0, &handle); opened < 0) {
        ZLog(kTag, this, kZLogWarn, "failed to open defender handle with error 0x%x.", opened);
    } else {
        if (const int32_t closed = m_close(handle); closed < 0)
            ZLog(kTag, this, kZLogWarn, "failed to close defender handle with error 0x%x.", closed);
        ZLogObjectDescription(kTag, this, kZLogInfo, result.get());
    }
    return result;
}

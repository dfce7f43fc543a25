#include "ArborModules/Reports/ZAMDHandler.h"

#include <cstdlib>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

constexpr char kTag[] = "VideoReportWin32";
// Connected adapters only.
constexpr int32_t kConnectedAdapters = 1;

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

template <typename Function>
void resolve(ZDLL& library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(library.symbol(ZString::constant(name).get()));
}

}  // namespace

void* ZAMDHandler::allocate(int32_t bytes) {
    ZLog(kTag, nullptr, kZLogDebug, "memory alloc for %d bytes.", bytes);
    return bytes > 0 ? malloc(static_cast<size_t>(bytes)) : nullptr;
}

bool ZAMDHandler::load(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return false;
    ZRef<ZDLL> library = ZDLL::dll();
    ZRef<ZString> name = ZString::stringWithUTF8String(path.c_str());
    if (!library || !name || library->load(name.get()).failed())
        return false;
    m_library = library;
    return true;
}

ZAMDHandler::ZAMDHandler(const std::string& path, const std::string& alternatePath) {
    ZLog(kTag, nullptr, kZLogDebug, "constructing AMD handler.");
    if (!load(path)) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to load %s.", fileName(path).c_str());
        if (!load(alternatePath)) {
            ZLog(kTag, nullptr, kZLogDebug, "failed to load %s, skipping AMD check.", fileName(alternatePath).c_str());
            return;
        }
    }
    ZDLL& library = *m_library;
    resolve(library, "ADL2_Main_Control_Create", mainControlCreate);
    resolve(library, "ADL2_Main_Control_Destroy", mainControlDestroy);
    resolve(library, "ADL2_Adapter_NumberOfAdapters_Get", numberOfAdaptersGet);
    resolve(library, "ADL2_Adapter_AdapterInfo_Get", adapterInfoGet);
    resolve(library, "ADL2_Adapter_ID_Get", adapterIDGet);
    resolve(library, "ADL2_Overdrive_Caps", overdriveCaps);
    resolve(library, "ADL2_Overdrive5_CurrentActivity_Get", overdrive5CurrentActivityGet);
    resolve(library, "ADL2_Overdrive5_ThermalDevices_Enum", overdrive5ThermalDevicesEnum);
    resolve(library, "ADL2_Overdrive5_Temperature_Get", overdrive5TemperatureGet);
    resolve(library, "ADL2_Overdrive6_ThermalController_Caps", overdrive6ThermalControllerCaps);
    resolve(library, "ADL2_Overdrive6_Temperature_Get", overdrive6TemperatureGet);
    resolve(library, "ADL2_Overdrive6_CurrentStatus_Get", overdrive6CurrentStatusGet);
    resolve(library, "ADL2_OverdriveN_Temperature_Get", overdriveNTemperatureGet);
    resolve(library, "ADL2_OverdriveN_PerformanceStatus_Get", overdriveNPerformanceStatusGet);
    if (!mainControlCreate || !mainControlDestroy || !numberOfAdaptersGet || !adapterInfoGet || !adapterIDGet ||
        !overdriveCaps) {
        ZLog(kTag, nullptr, kZLogDebug, "AMD ADL functions not loaded.");
        return;
    }
    const int32_t result = mainControlCreate(&ZAMDHandler::allocate, kConnectedAdapters, &m_context);
    if (result != 0) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to initialize AMD ADL with result %d.", result);
        return;
    }
    m_isInitialized = true;
}

ZAMDHandler::~ZAMDHandler() {
    if (m_isInitialized) {
        const int32_t result = mainControlDestroy(m_context);
        if (result != 0)
            ZLog(kTag, nullptr, kZLogDebug, "failde to shutdown AMD ADL with result %d.", result);
    }
    ZLog(kTag, nullptr, kZLogDebug, "AMD handler torn down.");
}

#include "ArborModules/Reports/ZNvAPI.h"

#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// NvAPI's published interface ids.
constexpr uint32_t kInitialize = 0x0150E828;
constexpr uint32_t kEnumPhysicalGPUs = 0xE5AC921F;
constexpr uint32_t kGetThermalSettings = 0xE3640A56;
constexpr uint32_t kGetAllClockFrequencies = 0xDCB616C3;
constexpr uint32_t kGetBusId = 0x1BE0B8E5;
constexpr uint32_t kGetBusSlotId = 0x2A0A350F;
constexpr uint32_t kUnload = 0xD22BDD7E;

}  // namespace

ZNvAPI::ZNvAPI(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return;
    m_library = ZDLL::dll();
    ZRef<ZString> name = ZString::stringWithUTF8String(path.c_str());
    if (!m_library || !name || m_library->load(name.get()).failed()) {
        m_library = nullptr;
        return;
    }
    m_queryInterface = reinterpret_cast<void* (*)(uint32_t)>(
        m_library->symbol(ZString::constant("nvapi_QueryInterface").get()));
}

ZNvAPI::~ZNvAPI() = default;

// Calls the function of the id with the arguments, or answers why it
// cannot.
template <typename... Args>
static int32_t ZNvAPICall(void* (*query)(uint32_t), uint32_t id, Args... args) {
    if (!query)
        return kZNvAPILibraryNotFound;
    auto* call = reinterpret_cast<int32_t (*)(Args...)>(query(id));
    return call ? call(args...) : kZNvAPINoImplementation;
}

int32_t ZNvAPI::initialize() { return ZNvAPICall(m_queryInterface, kInitialize); }

int32_t ZNvAPI::enumPhysicalGPUs(ZNvPhysicalGPU handles[kZNvMaxPhysicalGPUs], uint32_t* count) {
    return ZNvAPICall(m_queryInterface, kEnumPhysicalGPUs, handles, count);
}

int32_t ZNvAPI::thermalSettings(ZNvPhysicalGPU gpu, uint32_t sensorIndex, ZNvThermalSettings* settings) {
    return ZNvAPICall(m_queryInterface, kGetThermalSettings, gpu, sensorIndex, settings);
}

int32_t ZNvAPI::allClockFrequencies(ZNvPhysicalGPU gpu, ZNvClockFrequencies* frequencies) {
    return ZNvAPICall(m_queryInterface, kGetAllClockFrequencies, gpu, frequencies);
}

int32_t ZNvAPI::busId(ZNvPhysicalGPU gpu, uint32_t* bus) { return ZNvAPICall(m_queryInterface, kGetBusId, gpu, bus); }

int32_t ZNvAPI::busSlotId(ZNvPhysicalGPU gpu, uint32_t* slot) {
    return ZNvAPICall(m_queryInterface, kGetBusSlotId, gpu, slot);
}

int32_t ZNvAPI::unload() { return ZNvAPICall(m_queryInterface, kUnload); }

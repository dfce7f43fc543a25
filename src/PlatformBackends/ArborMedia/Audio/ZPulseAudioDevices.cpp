#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioDevices.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioConnection.h"
#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioDevice.h"

Z_DEFINE_CLASS_NAME(ZPulseAudioDevices);
Z_REGISTER_IMPLEMENTATION(ZPulseAudioDevices, ZAudioDevices,
                          []() -> ZRef<ZObject> { return ZPulseAudioDevices::create(); }, 1);

namespace {

constexpr char kTag[] = "ZPulseAudioDevices";

}  // namespace

ZPulseAudioDevices::ZPulseAudioDevices() = default;

ZPulseAudioDevices::~ZPulseAudioDevices() = default;

ZRef<ZPulseAudioDevices> ZPulseAudioDevices::create() { return ZRef<ZPulseAudioDevices>(new ZPulseAudioDevices()); }

void* ZPulseAudioDevices::conformsTo(ZClassName name) {
    return ZConformsToChain<ZPulseAudioDevices, ZAudioDevices>(this, name);
}

ZRef<ZArray> ZPulseAudioDevices::allDevices() {
    ZRef<ZPulseAudioConnection> connection;
    const ZResult connected = ZPulseAudioConnection::create("Telvane", connection);
    if (connected.failed()) {
        ZLog(kTag, this, kZLogDebug, "FAILED: ZPulseAudioDevices::allDevices -> pa_context_connect with code 0x%x.",
             static_cast<unsigned>(connected.code()));
        return nullptr;
    }
    std::vector<ZPulseAudioEndpoint> endpoints;
    const ZResult listed = connection->listEndpoints(endpoints);
    if (listed.failed()) {
        ZLog(kTag, this, kZLogDebug, "FAILED: ZPulseAudioDevices::allDevices -> list endpoints with code 0x%x.",
             static_cast<unsigned>(listed.code()));
        return nullptr;
    }
    ZRef<ZMutableArray> devices = ZMutableArray::array();
    for (size_t i = 0; i < endpoints.size(); ++i) {
        ZLog(kTag, this, kZLogDebug, "processing audio device %d.", static_cast<int>(i));
        if (endpoints[i].name.empty()) {
            ZLog(kTag, this, kZLogDebug, "FAILED: GUID is NULL.");
            continue;
        }
        ZRef<ZPulseAudioDevice> device = ZPulseAudioDevice::createWithEndpoint(endpoints[i]);
        if (devices->addObject(device.get()).failed())
            return nullptr;
    }
    return devices;
}

ZRef<ZAudioDevice> ZPulseAudioDevices::defaultDevice(bool isOutput) {
    const char* operation = isOutput ? "defaultOutputDevice" : "defaultInputDevice";
    ZRef<ZPulseAudioConnection> connection;
    ZResult result = ZPulseAudioConnection::create("Telvane", connection);
    std::string sink, source;
    if (result.ok())
        result = connection->defaultNames(sink, source);
    const std::string& name = isOutput ? sink : source;
    ZPulseAudioEndpoint endpoint;
    if (result.ok())
        result = name.empty() ? ZResult(kZErrNotFound) : connection->findEndpoint(name, endpoint);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "FAILED: ZPulseAudioDevices::%s -> default endpoint with code 0x%x.", operation,
             static_cast<unsigned>(result.code()));
        return nullptr;
    }
    return ZPulseAudioDevice::createWithEndpoint(endpoint);
}

ZRef<ZAudioDevice> ZPulseAudioDevices::defaultInputDevice() { return defaultDevice(/*isOutput=*/false); }

ZRef<ZAudioDevice> ZPulseAudioDevices::defaultOutputDevice() { return defaultDevice(/*isOutput=*/true); }

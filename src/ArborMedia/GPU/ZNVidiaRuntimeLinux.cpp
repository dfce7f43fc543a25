#include "ArborMedia/GPU/ZNVidiaRuntimeLinux.h"

#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZNVidiaRuntimeLinux);

namespace {

constexpr int32_t kCudaSuccess = 0;
constexpr int32_t kCudaNotFound = 500;  // CUDA_ERROR_NOT_FOUND: a symbol is missing

struct ErrorName {
    int32_t code;
    const char* name;
};

constexpr ErrorName kCudaErrorNames[] = {
    {0, "CUDA_SUCCESS"},
    {1, "CUDA_ERROR_INVALID_VALUE"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY"},
    {3, "CUDA_ERROR_NOT_INITIALIZED"},
    {4, "CUDA_ERROR_DEINITIALIZED"},
    {34, "CUDA_ERROR_STUB_LIBRARY"},
    {100, "CUDA_ERROR_NO_DEVICE"},
    {101, "CUDA_ERROR_INVALID_DEVICE"},
    {200, "CUDA_ERROR_INVALID_IMAGE"},
    {201, "CUDA_ERROR_INVALID_CONTEXT"},
    {205, "CUDA_ERROR_MAP_FAILED"},
    {206, "CUDA_ERROR_UNMAP_FAILED"},
    {400, "CUDA_ERROR_INVALID_HANDLE"},
    {500, "CUDA_ERROR_NOT_FOUND"},
    {600, "CUDA_ERROR_NOT_READY"},
    {999, "CUDA_ERROR_UNKNOWN"},
};

}  // namespace

ZRef<ZNVidiaRuntime> ZNVidiaRuntimeLinux::create() { return ZRef<ZNVidiaRuntime>(new ZNVidiaRuntimeLinux()); }

ZNVidiaRuntimeLinux::~ZNVidiaRuntimeLinux() = default;

void* ZNVidiaRuntimeLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZNVidiaRuntimeLinux, ZNVidiaRuntime>(this, name);
}

bool ZNVidiaRuntimeLinux::loadLibrary(const char* name, ZRef<ZDLL>& library, bool& isLooked) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!isLooked) {
        isLooked = true;
        ZRef<ZDLL> dll = ZDLL::dll();
        ZRef<ZString> path = ZString::stringWithUTF8String(name);
        if (dll && path && dll->load(path.get()).ok())
            library = dll;
    }
    return library.get() != nullptr;
}

// There is no Linux build of the driver-information library.
int32_t ZNVidiaRuntimeLinux::nvapiInitialize() { return kZNVAPINotInitialized; }

int32_t ZNVidiaRuntimeLinux::nvapiDriverVersion(uint32_t*, std::string*) { return kZNVAPINotInitialized; }

void ZNVidiaRuntimeLinux::nvapiUnload() {}

int32_t ZNVidiaRuntimeLinux::cuInit(uint32_t) {
    if (!loadLibrary("libcuda.so.1", m_cuda, m_isCudaLooked))
        return kZNVCudaNotInitialized;
    ZRef<ZString> name = ZString::stringWithUTF8String("cuInit");
    auto* entry = reinterpret_cast<int (*)(unsigned int)>(m_cuda->symbol(name.get()));
    // The driver's own initialisation takes flags, which must be 0.
    return entry ? entry(0) : kCudaNotFound;
}

int32_t ZNVidiaRuntimeLinux::cuvidInit() {
    return loadLibrary("libnvcuvid.so.1", m_cuvid, m_isCuvidLooked) ? kCudaSuccess : kZNVCudaNotInitialized;
}

const char* ZNVidiaRuntimeLinux::cuErrorName(int32_t error) {
    for (const ErrorName& entry : kCudaErrorNames)
        if (entry.code == error)
            return entry.name;
    return nullptr;
}

// What follows is reached only past a working driver, which no Linux machine
// offers through this table: each entry answers "not initialised".
int32_t ZNVidiaRuntimeLinux::cuDriverGetVersion(int32_t*) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuDeviceGetCount(int32_t* outCount) {
    if (outCount)
        *outCount = 0;
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuDeviceInfo(int32_t, ZNVDeviceInfo*) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuDeviceIsTCC(int32_t, bool*) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuCtxCreate(int32_t, ZNVHandle*) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuCtxDestroy(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuCtxPushCurrent(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuCtxPopCurrent() { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuvidCtxLockCreate(ZNVHandle, ZNVHandle*) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuvidCtxLockDestroy(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuvidCtxLock(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuvidCtxUnlock(ZNVHandle) { return kZNVCudaNotInitialized; }
bool ZNVidiaRuntimeLinux::hasDecoderCaps() { return false; }
int32_t ZNVidiaRuntimeLinux::cuvidGetDecoderCaps(int32_t, int32_t, int32_t, ZNVDecoderCaps*) {
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuvidCreateVideoParser(const ZNVParserParams&, ZNVHandle*) {
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuvidParseVideoData(ZNVHandle, const ZNVPacket&) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuvidDestroyVideoParser(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuvidCreateDecoder(const ZNVDecoderParams&, ZNVHandle*) {
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuvidDestroyDecoder(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuvidDecodePicture(ZNVHandle, const ZNVPictureParams&) {
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuvidMapVideoFrame(ZNVHandle, int32_t, uint64_t*, uint32_t*) {
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuvidUnmapVideoFrame(ZNVHandle, uint64_t) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuGraphicsD3D11RegisterResource(ZGPUTexture*, ZNVHandle*) {
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuGraphicsUnregisterResource(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuGraphicsResourceSetMapFlags(ZNVHandle, uint32_t) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuGraphicsMapResources(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuGraphicsUnmapResources(ZNVHandle) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::cuGraphicsSubResourceGetMappedArray(ZNVHandle, ZNVHandle*) {
    return kZNVCudaNotInitialized;
}
int32_t ZNVidiaRuntimeLinux::cuMemcpy2D(const ZNVCopy2D&) { return kZNVCudaNotInitialized; }

// No DXGI or Direct3D 11 exists on this system.
ZNVGraphicsLoad ZNVidiaRuntimeLinux::loadGraphics() { return kZNVGraphicsNoDXGI; }
int32_t ZNVidiaRuntimeLinux::createDXGIFactory() { return kZNVGraphicsNotImplemented; }
int32_t ZNVidiaRuntimeLinux::adapterOfDevice(ZObject*, int32_t* outStage) {
    if (outStage)
        *outStage = 1;
    return kZNVGraphicsNotImplemented;
}
int32_t ZNVidiaRuntimeLinux::enumAdapter(uint32_t) { return kZNVGraphicsNotFound; }
int32_t ZNVidiaRuntimeLinux::adapterDescription(uint32_t, std::u16string*) { return kZNVGraphicsNotImplemented; }
int32_t ZNVidiaRuntimeLinux::cuD3D11GetDevice(uint32_t, int32_t*) { return kZNVCudaNotInitialized; }
int32_t ZNVidiaRuntimeLinux::createD3D11Device(uint32_t, ZRef<ZObject>&, ZRef<ZObject>&) {
    return kZNVGraphicsNotImplemented;
}
int32_t ZNVidiaRuntimeLinux::createTexture(ZObject*, const ZGPUTextureDesc&, ZRef<ZGPUTexture>&) {
    return kZNVGraphicsNotImplemented;
}

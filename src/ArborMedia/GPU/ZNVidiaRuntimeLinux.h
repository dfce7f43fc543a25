// ZNVidiaRuntimeLinux: the entry-point table as this system offers it. CUDA
// and CUVID are sought by their Linux names ("libcuda.so.1",
// "libnvcuvid.so.1") with the run-time loader; cuInit is called when CUDA is
// found. The driver-information library has no Linux build, so it answers
// as not initialised, and there is no DXGI or Direct3D 11 here: the graphics
// entries answer that their libraries are missing. Every other CUDA entry
// answers "not initialised" and changes nothing.
//
// Threads: any; the libraries are looked for once, under a lock.
#pragma once

#include <mutex>

#include "ArborMedia/GPU/ZNVidiaRuntime.h"

class ZDLL;

class ZNVidiaRuntimeLinux : public ZNVidiaRuntime {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZNVidiaRuntime> create();

    void* conformsTo(ZClassName name) override;

    int32_t nvapiInitialize() override;
    int32_t nvapiDriverVersion(uint32_t* outVersion, std::string* outBranch) override;
    void nvapiUnload() override;
    int32_t cuInit(uint32_t apiVersion) override;
    int32_t cuvidInit() override;
    const char* cuErrorName(int32_t error) override;
    int32_t cuDriverGetVersion(int32_t* outVersion) override;
    int32_t cuDeviceGetCount(int32_t* outCount) override;
    int32_t cuDeviceInfo(int32_t ordinal, ZNVDeviceInfo* out) override;
    int32_t cuDeviceIsTCC(int32_t ordinal, bool* outIsTCC) override;
    int32_t cuCtxCreate(int32_t ordinal, ZNVHandle* out) override;
    int32_t cuCtxDestroy(ZNVHandle context) override;
    int32_t cuCtxPushCurrent(ZNVHandle context) override;
    int32_t cuCtxPopCurrent() override;
    int32_t cuvidCtxLockCreate(ZNVHandle context, ZNVHandle* out) override;
    int32_t cuvidCtxLockDestroy(ZNVHandle lock) override;
    int32_t cuvidCtxLock(ZNVHandle lock) override;
    int32_t cuvidCtxUnlock(ZNVHandle lock) override;
    bool hasDecoderCaps() override;
    int32_t cuvidGetDecoderCaps(int32_t codec, int32_t chromaFormat, int32_t bitDepth, ZNVDecoderCaps* out) override;
    int32_t cuvidCreateVideoParser(const ZNVParserParams& params, ZNVHandle* out) override;
    int32_t cuvidParseVideoData(ZNVHandle parser, const ZNVPacket& packet) override;
    int32_t cuvidDestroyVideoParser(ZNVHandle parser) override;
    int32_t cuvidCreateDecoder(const ZNVDecoderParams& params, ZNVHandle* out) override;
    int32_t cuvidDestroyDecoder(ZNVHandle decoder) override;
    int32_t cuvidDecodePicture(ZNVHandle decoder, const ZNVPictureParams& picture) override;
    int32_t cuvidMapVideoFrame(ZNVHandle decoder, int32_t pictureIndex, uint64_t* outDevice,
                               uint32_t* outPitch) override;
    int32_t cuvidUnmapVideoFrame(ZNVHandle decoder, uint64_t device) override;
    int32_t cuGraphicsD3D11RegisterResource(ZGPUTexture* texture, ZNVHandle* out) override;
    int32_t cuGraphicsUnregisterResource(ZNVHandle resource) override;
    int32_t cuGraphicsResourceSetMapFlags(ZNVHandle resource, uint32_t flags) override;
    int32_t cuGraphicsMapResources(ZNVHandle resource) override;
    int32_t cuGraphicsUnmapResources(ZNVHandle resource) override;
    int32_t cuGraphicsSubResourceGetMappedArray(ZNVHandle resource, ZNVHandle* out) override;
    int32_t cuMemcpy2D(const ZNVCopy2D& copy) override;
    ZNVGraphicsLoad loadGraphics() override;
    int32_t createDXGIFactory() override;
    int32_t adapterOfDevice(ZObject* device, int32_t* outStage) override;
    int32_t enumAdapter(uint32_t index) override;
    int32_t adapterDescription(uint32_t index, std::u16string* out) override;
    int32_t cuD3D11GetDevice(uint32_t index, int32_t* outOrdinal) override;
    int32_t createD3D11Device(uint32_t index, ZRef<ZObject>& outDevice, ZRef<ZObject>& outContext) override;
    int32_t createTexture(ZObject* device, const ZGPUTextureDesc& desc, ZRef<ZGPUTexture>& out) override;

protected:
    ZNVidiaRuntimeLinux() = default;
    ~ZNVidiaRuntimeLinux() override;

private:
    // Looks for a library once; true when it loaded.
    bool loadLibrary(const char* name, ZRef<ZDLL>& library, bool& isLooked);

    std::mutex m_lock;  // guards everything below
    ZRef<ZDLL> m_cuda;   // the CUDA driver library, when found
    ZRef<ZDLL> m_cuvid;  // the CUVID library, when found
    bool m_isCudaLooked = false;
    bool m_isCuvidLooked = false;
};

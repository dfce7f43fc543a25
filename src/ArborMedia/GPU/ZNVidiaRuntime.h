// ZNVidiaRuntime: the one table of entry points through which the hardware
// H.264 decoder reaches NVIDIA's driver interfaces (the driver-information
// library, CUDA, the CUVID video decoder) and the graphics device it shares
// textures with. Every operation answers the library's own code: 0 success,
// a CUDA error number, or a graphics HRESULT, as the name of each group says.
// sharedRuntime() is the loader for this machine (ZNVidiaRuntimeLinux);
// tests hand the decoder a double instead.
//
// Threads: as the libraries behind it; the decoder calls it under its lock.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZGPUTexture;
struct ZGPUTextureDesc;

using ZNVHandle = void*;

// Codes the decoder tells apart.
enum : int32_t {
    kZNVAPINotInitialized = -4,           // the driver-information library is absent
    kZNVCudaNotInitialized = 3,           // CUDA_ERROR_NOT_INITIALIZED
    kZNVCudaNoDevice = 100,               // CUDA_ERROR_NO_DEVICE
    kZNVGraphicsNotFound = static_cast<int32_t>(0x887A0002u),  // no adapter at that index
    kZNVGraphicsNotImplemented = static_cast<int32_t>(0x80004001u),
};

// Video codec and chroma codes of the parser's sequence header.
enum : int32_t {
    kZNVCodecH264 = 4,
    kZNVChroma420 = 1,
    kZNVOutputNV12 = 0,
    kZNVDeinterlaceAdaptive = 2,
    kZNVCreatePreferCUVID = 4,
};

// Flags of a packet handed to the parser.
enum : uint32_t {
    kZNVPacketTimestamp = 0x02,
    kZNVPacketEndOfPicture = 0x08,
};

// Which library or entry point of the graphics stack is missing.
enum ZNVGraphicsLoad : int32_t {
    kZNVGraphicsLoaded = 0,
    kZNVGraphicsNoDXGI,
    kZNVGraphicsNoD3D11,
    kZNVGraphicsNoDXGIEntryPoint,
    kZNVGraphicsNoD3D11EntryPoint,
};

struct ZNVDeviceInfo {
    std::string name;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t multiprocessors = 0;
    int32_t clockKHz = 0;
    uint64_t totalMemory = 0;
};

struct ZNVDecoderCaps {
    bool isSupported = false;
    uint32_t minWidth = 0;
    uint32_t minHeight = 0;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t maxMacroblocks = 0;
};

// The sequence header the parser found.
struct ZNVVideoFormat {
    int32_t codec = 0;
    int32_t chromaFormat = 0;
    uint32_t codedWidth = 0;
    uint32_t codedHeight = 0;
    int32_t displayLeft = 0;
    int32_t displayTop = 0;
    int32_t displayRight = 0;
    int32_t displayBottom = 0;
};

struct ZNVPictureParams {
    int32_t pictureIndex = 0;
};

struct ZNVDisplayInfo {
    int32_t pictureIndex = 0;
    int64_t timestamp = 0;
};

// The parser calls these on the thread that hands it data; 0 means failure.
struct ZNVParserParams {
    int32_t codec = kZNVCodecH264;
    uint32_t maxDecodeSurfaces = 0;
    void* user = nullptr;
    int32_t (*sequence)(void* user, const ZNVVideoFormat* format) = nullptr;
    int32_t (*decode)(void* user, const ZNVPictureParams* picture) = nullptr;
    int32_t (*display)(void* user, const ZNVDisplayInfo* info) = nullptr;
};

struct ZNVPacket {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint32_t flags = 0;
    int64_t timestamp = 0;
};

struct ZNVDecoderParams {
    uint32_t codedWidth = 0;
    uint32_t codedHeight = 0;
    uint32_t decodeSurfaces = 0;
    int32_t codec = kZNVCodecH264;
    int32_t chromaFormat = kZNVChroma420;
    int32_t createFlags = kZNVCreatePreferCUVID;
    int32_t outputFormat = kZNVOutputNV12;
    int32_t deinterlaceMode = kZNVDeinterlaceAdaptive;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    uint32_t outputSurfaces = 0;
    ZNVHandle contextLock = nullptr;
};

// A two-dimensional copy from device memory into a texture's array.
struct ZNVCopy2D {
    uint64_t sourceDevice = 0;
    uint32_t sourcePitch = 0;
    ZNVHandle destinationArray = nullptr;
    uint64_t widthBytes = 0;
    uint64_t rows = 0;
};

class ZNVidiaRuntime : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The runtime of this machine, shared by the process.
    static ZRef<ZNVidiaRuntime> sharedRuntime();

    // Driver information (NvAPI status codes).
    virtual int32_t nvapiInitialize() = 0;
    virtual int32_t nvapiDriverVersion(uint32_t* outVersion, std::string* outBranch) = 0;
    virtual void nvapiUnload() = 0;

    // CUDA and CUVID (CUDA error numbers).
    virtual int32_t cuInit(uint32_t apiVersion) = 0;
    virtual int32_t cuvidInit() = 0;
    // The error's name such as "CUDA_ERROR_NO_DEVICE", or null.
    virtual const char* cuErrorName(int32_t error) = 0;
    virtual int32_t cuDriverGetVersion(int32_t* outVersion) = 0;
    virtual int32_t cuDeviceGetCount(int32_t* outCount) = 0;
    virtual int32_t cuDeviceInfo(int32_t ordinal, ZNVDeviceInfo* out) = 0;
    virtual int32_t cuDeviceIsTCC(int32_t ordinal, bool* outIsTCC) = 0;
    // A context with blocking synchronisation, left current.
    virtual int32_t cuCtxCreate(int32_t ordinal, ZNVHandle* out) = 0;
    virtual int32_t cuCtxDestroy(ZNVHandle context) = 0;
    virtual int32_t cuCtxPushCurrent(ZNVHandle context) = 0;
    virtual int32_t cuCtxPopCurrent() = 0;
    virtual int32_t cuvidCtxLockCreate(ZNVHandle context, ZNVHandle* out) = 0;
    virtual int32_t cuvidCtxLockDestroy(ZNVHandle lock) = 0;
    virtual int32_t cuvidCtxLock(ZNVHandle lock) = 0;
    virtual int32_t cuvidCtxUnlock(ZNVHandle lock) = 0;
    // Whether the runtime can report decoder capabilities at all.
    virtual bool hasDecoderCaps() = 0;
    virtual int32_t cuvidGetDecoderCaps(int32_t codec, int32_t chromaFormat, int32_t bitDepth,
                                        ZNVDecoderCaps* out) = 0;
    virtual int32_t cuvidCreateVideoParser(const ZNVParserParams& params, ZNVHandle* out) = 0;
    virtual int32_t cuvidParseVideoData(ZNVHandle parser, const ZNVPacket& packet) = 0;
    virtual int32_t cuvidDestroyVideoParser(ZNVHandle parser) = 0;
    virtual int32_t cuvidCreateDecoder(const ZNVDecoderParams& params, ZNVHandle* out) = 0;
    virtual int32_t cuvidDestroyDecoder(ZNVHandle decoder) = 0;
    virtual int32_t cuvidDecodePicture(ZNVHandle decoder, const ZNVPictureParams& picture) = 0;
    virtual int32_t cuvidMapVideoFrame(ZNVHandle decoder, int32_t pictureIndex, uint64_t* outDevice,
                                       uint32_t* outPitch) = 0;
    virtual int32_t cuvidUnmapVideoFrame(ZNVHandle decoder, uint64_t device) = 0;
    virtual int32_t cuGraphicsD3D11RegisterResource(ZGPUTexture* texture, ZNVHandle* out) = 0;
    virtual int32_t cuGraphicsUnregisterResource(ZNVHandle resource) = 0;
    virtual int32_t cuGraphicsResourceSetMapFlags(ZNVHandle resource, uint32_t flags) = 0;
    virtual int32_t cuGraphicsMapResources(ZNVHandle resource) = 0;
    virtual int32_t cuGraphicsUnmapResources(ZNVHandle resource) = 0;
    virtual int32_t cuGraphicsSubResourceGetMappedArray(ZNVHandle resource, ZNVHandle* out) = 0;
    virtual int32_t cuMemcpy2D(const ZNVCopy2D& copy) = 0;

    // The graphics stack (HRESULTs).
    virtual ZNVGraphicsLoad loadGraphics() = 0;
    virtual int32_t createDXGIFactory() = 0;
    // The adapter of a device given by the caller; outStage says which query
    // failed (1 the device, 2 its adapter).
    virtual int32_t adapterOfDevice(ZObject* device, int32_t* outStage) = 0;
    // kZNVGraphicsNotFound past the last adapter.
    virtual int32_t enumAdapter(uint32_t index) = 0;
    virtual int32_t adapterDescription(uint32_t index, std::u16string* out) = 0;
    // The CUDA device of an adapter (a CUDA error number).
    virtual int32_t cuD3D11GetDevice(uint32_t index, int32_t* outOrdinal) = 0;
    virtual int32_t createD3D11Device(uint32_t index, ZRef<ZObject>& outDevice, ZRef<ZObject>& outContext) = 0;
    virtual int32_t createTexture(ZObject* device, const ZGPUTextureDesc& desc, ZRef<ZGPUTexture>& out) = 0;

protected:
    ZNVidiaRuntime();
    ~ZNVidiaRuntime() override;
};

#include "ArborMedia/ZVS/ZVSOpenCL.h"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ArborFoundation/Compression/ZZLibHelper.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBufferD3D11.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "ArborMedia/GPUBuffers/ZGPUTexture.h"

namespace {

constexpr char kBindTag[] = "ZVS_OpenCL";
constexpr char kTag[] = "ZVSEncoder";
constexpr char kLibraryName[] = "libOpenCL.so.1";
constexpr char kKernelName[] = "EncodeVectorized";

// The program as a zlib stream.
constexpr uint8_t kPackedProgram[] = {
#include "ArborMedia/ZVS/ZVSOpenCLKernel.inc"
};

// The runtime's entry points, bound once and kept for the life of the
// process (the library is never unloaded).
struct Functions {
#define ZVS_CL_FUNCTIONS(X)                                                                                    \
    X(clGetPlatformIDs)                                                                                        \
    X(clGetPlatformInfo)                                                                                       \
    X(clGetDeviceIDs)                                                                                          \
    X(clGetDeviceInfo)                                                                                         \
    X(clCreateContext)                                                                                         \
    X(clCreateContextFromType)                                                                                 \
    X(clReleaseContext)                                                                                        \
    X(clGetContextInfo)                                                                                        \
    X(clCreateCommandQueue)                                                                                    \
    X(clReleaseCommandQueue)                                                                                   \
    X(clCreateBuffer)                                                                                          \
    X(clReleaseMemObject)                                                                                      \
    X(clCreateProgramWithSource)                                                                               \
    X(clBuildProgram)                                                                                          \
    X(clGetProgramBuildInfo)                                                                                   \
    X(clCreateKernel)                                                                                          \
    X(clReleaseKernel)                                                                                         \
    X(clSetKernelArg)                                                                                          \
    X(clWaitForEvents)                                                                                         \
    X(clReleaseEvent)                                                                                          \
    X(clEnqueueWriteBuffer)                                                                                    \
    X(clEnqueueMapBuffer)                                                                                      \
    X(clEnqueueUnmapMemObject)                                                                                 \
    X(clEnqueueNDRangeKernel)                                                                                  \
    X(clGetExtensionFunctionAddressForPlatform)                                                                \
    X(clReleaseProgram)                                                                                        \
    X(clCreateImage)
#define ZVS_CL_MEMBER(name) decltype(&::name) name = nullptr;
    ZVS_CL_FUNCTIONS(ZVS_CL_MEMBER)
#undef ZVS_CL_MEMBER
};

std::mutex s_bindLock;     // guards s_functions, s_bindResult, s_programOverride, s_acceptsCPU
Functions s_functions;     // complete once s_bindResult is kZOK
bool s_isBound = false;    // a binding was tried
ZResult s_bindResult = kZErrFail;
std::string s_programOverride;
bool s_acceptsCPU = false;  // tests: a CPU device is taken as a GPU would be

cl_device_type acceptedDeviceTypes() {
    std::lock_guard<std::mutex> lock(s_bindLock);
    return CL_DEVICE_TYPE_GPU | (s_acceptsCPU ? CL_DEVICE_TYPE_CPU : 0);
}

// The runtime may give the calling thread an alternate signal stack of its
// own (PoCL's LLVM does, on first use, from its heap) and keep it there. The
// thread's own (the one its creator set up and takes down at exit, as the
// sanitizers do) is put back when the call into the runtime returns.
class SignalStackKeeper {
public:
    SignalStackKeeper() { m_isSaved = sigaltstack(nullptr, &m_saved) == 0; }
    ~SignalStackKeeper() {
        stack_t now{};
        if (m_isSaved && sigaltstack(nullptr, &now) == 0 && (now.ss_sp != m_saved.ss_sp || now.ss_flags != m_saved.ss_flags)) {
            // Not on the runtime's stack here, so it can be swapped; a
            // failure leaves the runtime's, which works as well.
            m_saved.ss_flags &= SS_DISABLE;
            (void)sigaltstack(&m_saved, nullptr);
        }
    }
    SignalStackKeeper(const SignalStackKeeper&) = delete;
    SignalStackKeeper& operator=(const SignalStackKeeper&) = delete;

private:
    stack_t m_saved{};
    bool m_isSaved = false;
};

// The bound table; call only after loadOpenCL answered kZOK (it never
// changes afterwards).
const Functions& cl() { return s_functions; }

const char* errorName(cl_int code) {
    static const char* const kNames[] = {
        "CL_SUCCESS", "CL_DEVICE_NOT_FOUND", "CL_DEVICE_NOT_AVAILABLE", "CL_COMPILER_NOT_AVAILABLE",
        "CL_MEM_OBJECT_ALLOCATION_FAILURE", "CL_OUT_OF_RESOURCES", "CL_OUT_OF_HOST_MEMORY",
        "CL_PROFILING_INFO_NOT_AVAILABLE", "CL_MEM_COPY_OVERLAP", "CL_IMAGE_FORMAT_MISMATCH",
        "CL_IMAGE_FORMAT_NOT_SUPPORTED", "CL_BUILD_PROGRAM_FAILURE", "CL_MAP_FAILURE",
        "CL_MISALIGNED_SUB_BUFFER_OFFSET", "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
        "CL_COMPILE_PROGRAM_FAILURE", "CL_LINKER_NOT_AVAILABLE", "CL_LINK_PROGRAM_FAILURE",
        "CL_DEVICE_PARTITION_FAILED", "CL_KERNEL_ARG_INFO_NOT_AVAILABLE", nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "CL_INVALID_VALUE", "CL_INVALID_DEVICE_TYPE",
        "CL_INVALID_PLATFORM", "CL_INVALID_DEVICE", "CL_INVALID_CONTEXT", "CL_INVALID_QUEUE_PROPERTIES",
        "CL_INVALID_COMMAND_QUEUE", "CL_INVALID_HOST_PTR", "CL_INVALID_MEM_OBJECT",
        "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR", "CL_INVALID_IMAGE_SIZE", "CL_INVALID_SAMPLER", "CL_INVALID_BINARY",
        "CL_INVALID_BUILD_OPTIONS", "CL_INVALID_PROGRAM", "CL_INVALID_PROGRAM_EXECUTABLE",
        "CL_INVALID_KERNEL_NAME", "CL_INVALID_KERNEL_DEFINITION", "CL_INVALID_KERNEL", "CL_INVALID_ARG_INDEX",
        "CL_INVALID_ARG_VALUE", "CL_INVALID_ARG_SIZE", "CL_INVALID_KERNEL_ARGS", "CL_INVALID_WORK_DIMENSION",
        "CL_INVALID_WORK_GROUP_SIZE", "CL_INVALID_WORK_ITEM_SIZE", "CL_INVALID_GLOBAL_OFFSET",
        "CL_INVALID_EVENT_WAIT_LIST", "CL_INVALID_EVENT", "CL_INVALID_OPERATION", "CL_INVALID_GL_OBJECT",
        "CL_INVALID_BUFFER_SIZE", "CL_INVALID_MIP_LEVEL", "CL_INVALID_GLOBAL_WORK_SIZE", "CL_INVALID_PROPERTY",
        "CL_INVALID_IMAGE_DESCRIPTOR", "CL_INVALID_COMPILER_OPTIONS", "CL_INVALID_LINKER_OPTIONS",
        "CL_INVALID_DEVICE_PARTITION_COUNT"};
    static_assert(sizeof kNames / sizeof kNames[0] == 69, "codes 0 to -68");
    if (code <= 0 && code >= -68 && kNames[-code])
        return kNames[-code];
    switch (code) {
    case -1006: return "CL_INVALID_D3D11_DEVICE";
    case -1007: return "CL_INVALID_D3D11_RESOURCE";
    case -1008: return "CL_INVALID_D3D11_RESOURCE_ALREADY_ACQUIRED";
    case -1009: return "CL_INVALID_D3D11_RESOURCE_NOT_ACQUIRED";
    default: return "CL_UNKNOWN_ERROR_CODE";
    }
}

void CL_CALLBACK contextError(const char* text, const void*, size_t, void*) {
    ZLog(kBindTag, nullptr, kZLogWarn, "OpenCL context error: [%s].", text ? text : "null");
}

// One platform's information text, or "" when the query fails (logged).
bool platformInfo(cl_platform_id platform, cl_platform_info what, std::string& out) {
    size_t size = 0;
    cl_int error = cl().clGetPlatformInfo(platform, what, 0, nullptr, &size);
    if (error == CL_SUCCESS) {
        out.assign(size, '\0');
        error = cl().clGetPlatformInfo(platform, what, size, out.data(), nullptr);
    }
    if (error != CL_SUCCESS) {
        ZLog(kBindTag, nullptr, kZLogWarn, "clGetPlatformInfo error %d.", error);
        return false;
    }
    out.resize(std::strlen(out.c_str()));
    return true;
}

// The probe: the first GPU device with image support on the first platform
// that has one, and a context on it. Another type of device (a CPU's) is
// no offload.
ZResult openDevice(cl_context& outContext, cl_device_id& outDevice) {
    const cl_device_type deviceTypes = acceptedDeviceTypes();
    cl_uint count = 0;
    cl_int error = cl().clGetPlatformIDs(0, nullptr, &count);
    if (error != CL_SUCCESS) {
        ZLog(kBindTag, nullptr, kZLogWarn, "clGetPlatformIDs (num) error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    ZLog(kBindTag, nullptr, kZLogDebug, "available platforms: %d.", static_cast<int>(count));
    if (count == 0)
        return kZErrFail;
    std::vector<cl_platform_id> platforms(count);
    error = cl().clGetPlatformIDs(count, platforms.data(), nullptr);
    if (error != CL_SUCCESS) {
        ZLog(kBindTag, nullptr, kZLogWarn, "clGetPlatformIDs (list) error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    static const struct {
        cl_platform_info what;
        const char* name;
    } kInfos[] = {{CL_PLATFORM_PROFILE, "CL_PLATFORM_PROFILE"},
                  {CL_PLATFORM_VERSION, "CL_PLATFORM_VERSION"},
                  {CL_PLATFORM_NAME, "CL_PLATFORM_NAME"},
                  {CL_PLATFORM_VENDOR, "CL_PLATFORM_VENDOR"}};
    for (cl_uint i = 0; i < count; ++i) {
        ZLog(kBindTag, nullptr, kZLogDebug, "platform %d:", static_cast<int>(i));
        for (const auto& info : kInfos) {
            std::string text;
            if (!platformInfo(platforms[i], info.what, text))
                return kZErrFail;
            ZLog(kBindTag, nullptr, kZLogDebug, "%s: %s", info.name, text.c_str());
        }
    }
    for (cl_uint i = 0; i < count; ++i) {
        ZLog(kBindTag, nullptr, kZLogInfo, "checking platform %d.", static_cast<int>(i));
        cl_uint deviceCount = 0;
        error = cl().clGetDeviceIDs(platforms[i], deviceTypes, 0, nullptr, &deviceCount);
        if (error != CL_SUCCESS || deviceCount == 0) {
            ZLog(kBindTag, nullptr, kZLogDebug, "no device: %s (%d).", errorName(error), error);
            continue;
        }
        std::vector<cl_device_id> devices(deviceCount);
        error = cl().clGetDeviceIDs(platforms[i], deviceTypes, deviceCount, devices.data(), nullptr);
        if (error != CL_SUCCESS) {
            ZLog(kBindTag, nullptr, kZLogWarn, "clGetDeviceIDs (list) error %s (%d).", errorName(error), error);
            continue;
        }
        cl_device_id chosen = nullptr;
        for (cl_device_id device : devices) {
            cl_bool hasImages = CL_FALSE;
            if (cl().clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof hasImages, &hasImages, nullptr) ==
                    CL_SUCCESS &&
                hasImages) {
                chosen = device;
                break;
            }
        }
        if (!chosen) {
            ZLog(kBindTag, nullptr, kZLogDebug, "no device with image support.");
            continue;
        }
        ZLog(kBindTag, nullptr, kZLogDebug, "creating context.");
        const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                    reinterpret_cast<cl_context_properties>(platforms[i]), 0};
        cl_context context = cl().clCreateContext(properties, 1, &chosen, contextError, nullptr, &error);
        if (!context || error != CL_SUCCESS) {
            ZLog(kBindTag, nullptr, kZLogWarn, "clCreateContext error %s (%d).", errorName(error), error);
            continue;
        }
        ZLog(kBindTag, nullptr, kZLogDebug, "context ok, using this platform.");
        outContext = context;
        outDevice = chosen;
        return kZOK;
    }
    return kZErrFail;
}

// The frame's texture, when the sample carries a shareable one.
ZGPUTexture* sharedTextureOf(ZMediaSample* sample) {
    if (!sample || !sample->buffer())
        return nullptr;
    ZMediaSampleBufferD3D11* buffer = ZConformsTo<ZMediaSampleBufferD3D11>(sample->buffer());
    ZGPUTexture* texture = buffer ? buffer->texture() : nullptr;
    if (!texture || !texture->isShared() || texture->desc().format != kZGPUFormatB8G8R8A8UNorm)
        return nullptr;
    return texture;
}

}  // namespace

struct ZVSOpenCL::Native {
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_mem records = nullptr;
    cl_mem divisors = nullptr;
    size_t recordBytes = 0;
};

ZVSOpenCL::ZVSOpenCL(const MObject* logOwner) : m_logOwner(logOwner), m_native(std::make_unique<Native>()) {}

ZVSOpenCL::~ZVSOpenCL() { release(); }

ZResult ZVSOpenCL::loadOpenCL() {
    SignalStackKeeper keeper;
    std::lock_guard<std::mutex> lock(s_bindLock);
    if (s_isBound)
        return s_bindResult;
    s_isBound = true;
    ZRef<ZDLL> library = ZDLL::dll();
    ZRef<ZString> name = ZString::constant(kLibraryName);
    const ZResult loaded = library ? library->load(name.get()) : ZResult(kZErrFail);
    if (loaded.failed()) {
        ZLog(kBindTag, nullptr, kZLogInfo, "%s load error: %d.", kLibraryName, static_cast<int>(loaded.code()));
        ZLog(kBindTag, nullptr, kZLogInfo, "No OpenCL library found. Not using OpenCL.");
        return s_bindResult = kZErrFail;
    }
    ZLog(kBindTag, nullptr, kZLogInfo, "Loaded %s OpenCL library", kLibraryName);
    Functions bound;
    bool isComplete = true;
#define ZVS_CL_BIND(function)                                                                     \
    if (isComplete) {                                                                             \
        ZRef<ZString> symbol = ZString::constant(#function);                                      \
        bound.function = reinterpret_cast<decltype(bound.function)>(library->symbol(symbol.get())); \
        if (!bound.function) {                                                                    \
            ZLog(kBindTag, nullptr, kZLogInfo, "%s not found.", #function);                               \
            isComplete = false;                                                                   \
        }                                                                                         \
    }
    ZVS_CL_FUNCTIONS(ZVS_CL_BIND)
#undef ZVS_CL_BIND
    if (!isComplete)
        return s_bindResult = kZErrFail;
    s_functions = bound;
    ZLog(kBindTag, nullptr, kZLogDebug, "%s functions load ok.", kLibraryName);
    return s_bindResult = kZOK;
}

bool ZVSOpenCL::isOpenCLAvailable() {
    SignalStackKeeper keeper;
    ZLog(kBindTag, nullptr, kZLogDebug, "testing OpenCL availability.");
    if (loadOpenCL().failed()) {
        ZLog(kBindTag, nullptr, kZLogDebug, "%s functions are not loaded.", kLibraryName);
        return false;
    }
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    if (openDevice(context, device).failed()) {
        ZLog(kBindTag, nullptr, kZLogDebug, "OpenCL unavailable.");
        return false;
    }
    (void)cl().clReleaseContext(context);  // the probe keeps nothing; a failed release leaves nothing to do
    ZLog(kBindTag, nullptr, kZLogDebug, "OpenCL available.");
    return true;
}

std::string ZVSOpenCL::programSource() {
    {
        std::lock_guard<std::mutex> lock(s_bindLock);
        if (!s_programOverride.empty())
            return s_programOverride;
    }
    ZRef<ZData> packed = ZData::dataWithBytes(kPackedProgram, sizeof kPackedProgram);
    ZRef<ZMutableData> text = ZZLibHelper::decompressData(packed.get(), kZZLibModeZlib);
    if (!text)
        return std::string();
    return std::string(static_cast<const char*>(text->bytes()), text->length());
}

void ZVSOpenCL::setAcceptsCPUDeviceForTesting(bool accepts) {
    std::lock_guard<std::mutex> lock(s_bindLock);
    s_acceptsCPU = accepts;
}

void ZVSOpenCL::setProgramSourceForTesting(const std::string& source) {
    std::lock_guard<std::mutex> lock(s_bindLock);
    s_programOverride = source;
}

uint32_t ZVSOpenCL::workgroupsFor(int32_t width, int32_t height) {
    const uint64_t tiles = static_cast<uint64_t>((width + 7) / 8) * static_cast<uint64_t>((height + 7) / 8);
    return static_cast<uint32_t>(tiles / kTilesPerWorkgroup + 1);
}

ZResult ZVSOpenCL::init(int32_t columns, int32_t rows) {
    SignalStackKeeper keeper;
    ZLog(kTag, m_logOwner, kZLogDebug, "initializing OpenCL.");
    if (columns <= 0 || rows <= 0 || loadOpenCL().failed())
        return kZErrFail;
    release();
    Native& n = *m_native;
    Z_RETURN_IF_FAILED(openDevice(n.context, n.device));
    size_t nameSize = 0;
    if (cl().clGetDeviceInfo(n.device, CL_DEVICE_NAME, 0, nullptr, &nameSize) == CL_SUCCESS) {
        std::string name(nameSize, '\0');
        if (cl().clGetDeviceInfo(n.device, CL_DEVICE_NAME, nameSize, name.data(), nullptr) == CL_SUCCESS)
            m_deviceName = name.c_str();
    }

    cl_int error = CL_SUCCESS;
    ZLog(kTag, m_logOwner, kZLogDebug, "creating command queue.");
    n.queue = cl().clCreateCommandQueue(n.context, n.device, 0, &error);
    if (!n.queue || error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clCreateCommandQueue error %s (%d).", errorName(error), error);
        return kZErrFail;
    }

    ZLog(kTag, m_logOwner, kZLogDebug, "creating program with source.");
    ZLog(kTag, m_logOwner, kZLogDebug, "loading hardcoded program.");
    const std::string source = programSource();
    if (source.empty())
        return kZErrFail;
    const char* text = source.c_str();
    const size_t length = source.size();
    n.program = cl().clCreateProgramWithSource(n.context, 1, &text, &length, &error);
    if (!n.program || error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clCreateProgramWithSource error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    ZLog(kTag, m_logOwner, kZLogDebug, "building program with options:");
    ZLog(kTag, m_logOwner, kZLogDebug, "%s", "");
    const cl_int buildError = cl().clBuildProgram(n.program, 1, &n.device, "", nullptr, nullptr);
    if (buildError != CL_SUCCESS)
        ZLog(kTag, m_logOwner, kZLogWarn, "clBuildProgram error %s (%d).", errorName(buildError), buildError);
    else
        ZLog(kTag, m_logOwner, kZLogDebug, "build succeeded.");
    ZLog(kTag, m_logOwner, kZLogDebug, "retrieving build log size.");
    size_t logSize = 0;
    error = cl().clGetProgramBuildInfo(n.program, n.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    if (error == CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogDebug, "retrieving build log with size: %d.", static_cast<int>(logSize));
        std::string log(logSize, '\0');
        error = cl().clGetProgramBuildInfo(n.program, n.device, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
        if (error == CL_SUCCESS)
            ZLog(kTag, m_logOwner, kZLogDebug, "build log: %s", log.c_str());
    }
    if (error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clGetProgramBuildInfo error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    if (buildError != CL_SUCCESS)
        return kZErrFail;

    ZLog(kTag, m_logOwner, kZLogDebug, "creating kernel: [%s].", kKernelName);
    n.kernel = cl().clCreateKernel(n.program, kKernelName, &error);
    if (!n.kernel || error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clCreateKernel error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    const cl_uint tilesPerWorkgroup = kTilesPerWorkgroup, bytesPerTile = kBytesPerTile;
    ZLog(kTag, m_logOwner, kZLogDebug, "setting kernel arg 0 (tilesPerWorkgroup = %d).", static_cast<int>(tilesPerWorkgroup));
    error = cl().clSetKernelArg(n.kernel, 0, sizeof tilesPerWorkgroup, &tilesPerWorkgroup);
    if (error == CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogDebug, "setting kernel arg 1 (dataBytesPerTile = %d).", static_cast<int>(bytesPerTile));
        error = cl().clSetKernelArg(n.kernel, 1, sizeof bytesPerTile, &bytesPerTile);
    }
    if (error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clSetKernelArg error %d.", error);
        return kZErrFail;
    }

    n.recordBytes = static_cast<size_t>(columns) * static_cast<size_t>(rows) * kBytesPerTile;
    ZLog(kTag, m_logOwner, kZLogDebug, "creating buffer object: data, size: %d.", static_cast<int>(n.recordBytes));
    n.records = cl().clCreateBuffer(n.context, CL_MEM_WRITE_ONLY, n.recordBytes, nullptr, &error);
    if (n.records && error == CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogDebug, "creating buffer object: quantTable, size: %d.", 256);
        n.divisors = cl().clCreateBuffer(n.context, CL_MEM_READ_ONLY, 256, nullptr, &error);
    }
    if (!n.records || !n.divisors || error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clCreateBuffer error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    m_columns = columns;
    m_rows = rows;
    m_isActive = true;
    return kZOK;
}

void ZVSOpenCL::release() {
    SignalStackKeeper keeper;
    m_isActive = false;
    Native& n = *m_native;
    // Objects exist only when the runtime was bound.
    // Releases at the end of life: a failure leaves nothing to undo.
    if (n.divisors)
        (void)cl().clReleaseMemObject(n.divisors);
    if (n.records)
        (void)cl().clReleaseMemObject(n.records);
    if (n.kernel)
        (void)cl().clReleaseKernel(n.kernel);
    if (n.queue)
        (void)cl().clReleaseCommandQueue(n.queue);
    if (n.program)
        (void)cl().clReleaseProgram(n.program);
    if (n.context)
        (void)cl().clReleaseContext(n.context);
    n = Native();
}

ZResult ZVSOpenCL::uploadDivisors(const uint16_t luminance[64], const uint16_t chrominance[64]) {
    SignalStackKeeper keeper;
    if (!m_isActive)
        return kZErrFail;
    ZLog(kTag, m_logOwner, kZLogDebug, "creating host buffer: quantTable.");
    cl_uint table[64];
    for (int32_t p = 0; p < 64; ++p)
        table[p] = (static_cast<cl_uint>(luminance[p]) << 16) | chrominance[p];
    const cl_int error =
        cl().clEnqueueWriteBuffer(m_native->queue, m_native->divisors, CL_TRUE, 0, sizeof table, table, 0, nullptr, nullptr);
    if (error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clEnqueueWriteBuffer error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    return kZOK;
}

bool ZVSOpenCL::canShareSample(ZMediaSample* sample) { return sharedTextureOf(sample) != nullptr; }

namespace {

// A read-only BGRA image over the texture's own rows.
cl_mem imageOf(cl_context context, ZGPUTexture* texture, cl_int& error) {
    const cl_image_format format = {CL_BGRA, CL_UNORM_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = static_cast<size_t>(texture->desc().width);
    desc.image_height = static_cast<size_t>(texture->desc().height);
    desc.image_row_pitch = static_cast<size_t>(texture->pitch());
    return cl().clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, &format, &desc, texture->bytes(),
                              &error);
}

// Waits for the event and releases it; false (logged) on failure.
bool finish(cl_event event, const MObject* owner) {
    cl_int error = cl().clWaitForEvents(1, &event);
    if (error != CL_SUCCESS) {
        ZLog(kTag, owner, kZLogWarn, "clWaitForEvents error %d.", error);
        (void)cl().clReleaseEvent(event);  // already failing
        return false;
    }
    error = cl().clReleaseEvent(event);
    if (error != CL_SUCCESS) {
        ZLog(kTag, owner, kZLogWarn, "clReleaseEvent error %d.", error);
        return false;
    }
    return true;
}

}  // namespace

ZResult ZVSOpenCL::runKernel(ZMediaSample* sample, ZMediaSample* previous, bool checkPrevious, int32_t x, int32_t y,
                             int32_t width, int32_t height, int32_t frameWidth, int32_t frameHeight,
                             ZVSTileRecord* tiles, int32_t columns) {
    SignalStackKeeper keeper;
    if (!m_isActive)
        return kZErrFail;
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return kZErrFail;
    if (x >= frameWidth || y >= frameHeight)
        return -5;
    width = static_cast<int32_t>(std::min<int64_t>(width, int64_t{frameWidth} - x));
    height = static_cast<int32_t>(std::min<int64_t>(height, int64_t{frameHeight} - y));
    const int32_t tilesAcross = (width + 7) / 8, tilesDown = (height + 7) / 8;
    // The records hold the whole grid; a rectangle never needs more.
    if (x % 8 != 0 || y % 8 != 0 || x / 8 + tilesAcross > m_columns || y / 8 + tilesDown > m_rows ||
        columns != m_columns)
        return kZErrFail;
    ZGPUTexture* current = sharedTextureOf(sample);
    ZGPUTexture* before = previous ? sharedTextureOf(previous) : nullptr;
    if (!current || current->desc().width != frameWidth || current->desc().height != frameHeight)
        return kZErrFail;
    // A previous frame in the same texture is gone: nothing to compare with.
    if (before && (before == current || before->desc().width != frameWidth || before->desc().height != frameHeight))
        before = nullptr;
    Native& n = *m_native;

    cl_int error = CL_SUCCESS;
    cl_mem image = imageOf(n.context, current, error);
    if (!image || error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clCreateImage (new) error %s (%d).", errorName(error), error);
        return kZErrFail;
    }
    cl_mem lastImage = image;
    if (before) {
        lastImage = imageOf(n.context, before, error);
        if (!lastImage || error != CL_SUCCESS) {
            ZLog(kTag, m_logOwner, kZLogWarn, "clCreateImage (last) error %s (%d).", errorName(error), error);
            (void)cl().clReleaseMemObject(image);  // already failing
            return kZErrFail;
        }
    }
    const auto releaseImages = [&]() {
        bool isReleased = cl().clReleaseMemObject(image) == CL_SUCCESS;
        if (lastImage != image)
            isReleased = cl().clReleaseMemObject(lastImage) == CL_SUCCESS && isReleased;
        if (!isReleased)
            ZLog(kTag, m_logOwner, kZLogWarn, "clReleaseMemObject error.");
        return isReleased;
    };

    const cl_uint check = checkPrevious && before ? 1 : 0;
    const cl_uint rect[4] = {static_cast<cl_uint>(x), static_cast<cl_uint>(y), static_cast<cl_uint>(width),
                             static_cast<cl_uint>(height)};
    const struct {
        size_t size;
        const void* value;
    } args[] = {{sizeof(cl_mem), &n.records}, {sizeof(cl_mem), &image},   {sizeof(cl_mem), &lastImage},
                {sizeof(cl_uint), &check},    {sizeof(cl_uint), &rect[0]}, {sizeof(cl_uint), &rect[1]},
                {sizeof(cl_uint), &rect[2]},  {sizeof(cl_uint), &rect[3]}, {sizeof(cl_mem), &n.divisors}};
    for (cl_uint i = 0; i < sizeof args / sizeof args[0]; ++i) {
        error = cl().clSetKernelArg(n.kernel, i + 2, args[i].size, args[i].value);
        if (error != CL_SUCCESS) {
            ZLog(kTag, m_logOwner, kZLogWarn, "clSetKernelArg(%d) error %s (%d).", static_cast<int>(i + 2), errorName(error),
                 error);
            (void)releaseImages();  // already failing
            return kZErrFail;
        }
    }

    const size_t global[2] = {workgroupsFor(width, height), 64};
    const size_t local[2] = {1, 64};
    cl_event event = nullptr;
    error = cl().clEnqueueNDRangeKernel(n.queue, n.kernel, 2, nullptr, global, local, 0, nullptr, &event);
    if (error != CL_SUCCESS) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clEnqueueNDRangeKernel error %s (%d).", errorName(error), error);
        (void)releaseImages();  // already failing
        return kZErrFail;
    }
    if (!finish(event, m_logOwner)) {
        (void)releaseImages();  // already failing
        return kZErrFail;
    }

    event = nullptr;
    void* mapped =
        cl().clEnqueueMapBuffer(n.queue, n.records, CL_FALSE, CL_MAP_READ, 0, n.recordBytes, 0, nullptr, &event, &error);
    if (!mapped || error != CL_SUCCESS || !finish(event, m_logOwner)) {
        ZLog(kTag, m_logOwner, kZLogWarn, "clEnqueueMapBuffer error %s (%d).", errorName(error), error);
        (void)releaseImages();  // already failing
        return kZErrFail;
    }
    const uint8_t* records = static_cast<const uint8_t*>(mapped);
    // Every type is checked before any record changes, so a bad one leaves
    // the grid as it was.
    bool isValid = true;
    for (int32_t row = 0; row < tilesDown && isValid; ++row) {
        for (int32_t column = 0; column < tilesAcross; ++column) {
            const uint8_t type = records[(static_cast<size_t>(row) * tilesAcross + column) * kBytesPerTile];
            if (type > kZVSTileTwoColour && type != kZVSTileDCT && type != kZVSTileSkip) {
                ZLog(kTag, m_logOwner, kZLogDebug, "assert: @%d:%d, unknown OpenCL tileType: %d.", column, row, type);
                isValid = false;
                break;
            }
        }
    }
    for (int32_t row = 0; row < tilesDown && isValid; ++row) {
        for (int32_t column = 0; column < tilesAcross; ++column) {
            const uint8_t* record = records + (static_cast<size_t>(row) * tilesAcross + column) * kBytesPerTile;
            ZVSTileRecord& tile = tiles[static_cast<size_t>(y / 8 + row) * columns + x / 8 + column];
            tile.dirty = false;
            const uint8_t type = record[0];
            if (type == kZVSTileSkip)
                continue;
            tile.kind = type;
            tile.done = false;
            if (type == kZVSTileSolid) {
                std::memcpy(tile.colours, record + 1, 3);
            } else if (type == kZVSTileBlackWhite) {
                std::memcpy(tile.masks, record + 1, 8);
            } else if (type == kZVSTileTwoColour) {
                std::memcpy(tile.colours, record + 1, 6);
                std::memcpy(tile.masks, record + 7, 8);
            } else if (type == kZVSTileDCT) {
                tile.sent = 0;
                for (int32_t i = 0; i < 192; ++i)
                    tile.coefficients[i] = static_cast<int16_t>(record[2 + 2 * i] | (record[3 + 2 * i] << 8));
                tile.hash = static_cast<uint32_t>(record[386]) | (static_cast<uint32_t>(record[387]) << 8) |
                            (static_cast<uint32_t>(record[388]) << 16) | (static_cast<uint32_t>(record[389]) << 24);
            }
        }
    }

    event = nullptr;
    error = cl().clEnqueueUnmapMemObject(n.queue, n.records, mapped, 0, nullptr, &event);
    bool isDone = error == CL_SUCCESS && finish(event, m_logOwner);
    if (error != CL_SUCCESS)
        ZLog(kTag, m_logOwner, kZLogWarn, "clEnqueueUnmapMemObject error %s (%d).", errorName(error), error);
    isDone = releaseImages() && isDone;
    return isValid && isDone ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZVSOpenCL::readRecords(std::vector<uint8_t>& out) {
    SignalStackKeeper keeper;
    if (!m_isActive)
        return kZErrFail;
    cl_int error = CL_SUCCESS;
    cl_event event = nullptr;
    void* mapped = cl().clEnqueueMapBuffer(m_native->queue, m_native->records, CL_FALSE, CL_MAP_READ, 0,
                                           m_native->recordBytes, 0, nullptr, &event, &error);
    if (!mapped || error != CL_SUCCESS || !finish(event, m_logOwner))
        return kZErrFail;
    out.assign(static_cast<const uint8_t*>(mapped), static_cast<const uint8_t*>(mapped) + m_native->recordBytes);
    event = nullptr;
    error = cl().clEnqueueUnmapMemObject(m_native->queue, m_native->records, mapped, 0, nullptr, &event);
    return error == CL_SUCCESS && finish(event, m_logOwner) ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZVSOpenCL::fillRecords(uint8_t value) {
    SignalStackKeeper keeper;
    if (!m_isActive)
        return kZErrFail;
    const std::vector<uint8_t> bytes(m_native->recordBytes, value);
    const cl_int error = cl().clEnqueueWriteBuffer(m_native->queue, m_native->records, CL_TRUE, 0, bytes.size(),
                                                   bytes.data(), 0, nullptr, nullptr);
    return error == CL_SUCCESS ? ZResult(kZOK) : ZResult(kZErrFail);
}

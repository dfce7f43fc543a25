#include "ArborMedia/Media/ZAMDHelper.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Media/ZAMDLibrary.h"
#include "ArborMedia/MediaRuntime/ZAMFRuntime.h"

Z_DEFINE_CLASS_NAME(ZAMDHelper);

namespace {
constexpr char kTag[] = "AMDHelper";
constexpr int64_t kUsageLowLatency = 2;
}  // namespace

ZRef<ZAMDHelper> ZAMDHelper::create(ZAMDLibrary* library) {
    ZRef<ZAMDHelper> helper(new ZAMDHelper());
    ZLog(kTag, helper.get(), kZLogDebug, "ctor.");
    helper->m_library = library ? ZRef<ZAMDLibrary>(library) : ZSharedInstance<ZAMDLibrary>();
    helper->probe();
    return helper;
}

ZAMDHelper::~ZAMDHelper() {
    ZLog(kTag, this, kZLogDebug, "dtor.");
    ZAMFRuntime* factory = m_library ? m_library->factory() : nullptr;
    if (!factory)
        return;
    if (m_component)
        factory->releaseObject(m_component, /*isTerminated=*/true);
    if (m_context)
        factory->releaseObject(m_context, /*isTerminated=*/true);
}

void* ZAMDHelper::conformsTo(ZClassName name) { return ZConformsToChain<ZAMDHelper, ZObject>(this, name); }

void ZAMDHelper::probe() {
    if (!m_library || !m_library->isInitialized()) {
        ZLog(kTag, this, kZLogDebug, "cannot compute microblocks due to uninitialized library.");
        return;
    }
    ZAMFRuntime* factory = m_library->factory();
    if (!factory) {
        ZLog(kTag, this, kZLogDebug, "invalid factory.");
        return;
    }
    int32_t result = factory->createContext(&m_context);
    if (result != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to create context with result [%d].", result);
        m_context = nullptr;
        return;
    }
    result = factory->createComponent(m_context, u"AMFVideoEncoderVCE_AVC", &m_component);
    if (result != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to create encoder with result [%d].", result);
        m_component = nullptr;
        return;
    }
    result = factory->setPropertyInt64(m_component, u"Usage", kUsageLowLatency);
    if (result != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to set low-latency mode with result [%d].", result);
        return;
    }
    void* caps = nullptr;
    result = factory->encoderCaps(m_component, &caps);
    if (result != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to get encoder caps with result [%d].", result);
        return;
    }
    void* input = nullptr;
    result = factory->inputCaps(caps, &input);
    if (result != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to get input caps with result [%d].", result);
        factory->releaseObject(caps, /*isTerminated=*/false);
        return;
    }
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    factory->widthRange(input, &minWidth, &maxWidth);
    factory->heightRange(input, &minHeight, &maxHeight);
    ZLog(kTag, this, kZLogDebug, "width range [%d - %d].", minWidth, maxWidth);
    ZLog(kTag, this, kZLogDebug, "height range [%d - %d].", minHeight, maxHeight);
    if (maxWidth > 0 && maxHeight > 0)
        m_macroblocks = int64_t{maxWidth} * maxHeight / 256;
    ZLog(kTag, this, kZLogDebug, "result mb count [%lld].", static_cast<long long>(m_macroblocks));
    factory->releaseObject(input, /*isTerminated=*/false);
    factory->releaseObject(caps, /*isTerminated=*/false);
}

#include "ArborMedia/Capture/ZCaptureThreadManager.h"

#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Capture/ZBitbltThread.h"
#include "ArborMedia/Capture/ZDemoForge.h"
#include "ArborMedia/Capture/ZDemoForgeThread.h"
#include "ArborMedia/Displays/TLDisplayManager.h"

Z_DEFINE_CLASS_NAME(ZCaptureThreadManager);
Z_REGISTER_CLASS(ZCaptureThreadManager, &ZCaptureThreadManager::create);

namespace {

constexpr const char* kLogTag = "ZCaptureThreadManager";

ZRef<ZCaptureThread> makePlatformMirror() {
    ZRef<ZDemoForge> driver = ZDemoForge::create();
    if (!driver)
        return {};
    return ZRef<ZCaptureThread>(ZDemoForgeThread::threadWithDriver(driver, TLDisplayManager::create()).get());
}

}  // namespace

ZRef<ZObject> ZCaptureThreadManager::create() {
    ZRef<ZDemoForge> driver = ZDemoForge::create();
    const bool isMirrorPresent = driver && driver->findMirrorDevice().ok();
    ZRef<ZBitbltThread> bitblt = ZBitbltThread::create();
    ZRef<ZCaptureThreadManager> manager(
        new ZCaptureThreadManager(ZRef<ZCaptureThread>(bitblt.get()), &makePlatformMirror, isMirrorPresent));
    return ZRef<ZObject>(manager.get());
}

ZRef<ZCaptureThreadManager> ZCaptureThreadManager::sharedManager() { return ZSharedInstance<ZCaptureThreadManager>(); }

ZRef<ZCaptureThreadManager> ZCaptureThreadManager::managerWithThreads(ZRef<ZCaptureThread> bitbltThread,
                                                                      MirrorFactory mirrorFactory,
                                                                      bool isMirrorEnabled) {
    return ZRef<ZCaptureThreadManager>(
        new ZCaptureThreadManager(std::move(bitbltThread), mirrorFactory, isMirrorEnabled));
}

ZCaptureThreadManager::ZCaptureThreadManager(ZRef<ZCaptureThread> bitbltThread, MirrorFactory mirrorFactory,
                                             bool isMirrorEnabled)
    : m_isMirrorEnabled(isMirrorEnabled), m_bitbltThread(std::move(bitbltThread)), m_mirrorFactory(mirrorFactory) {
    if (m_mirrorFactory)
        m_mirrorThread = m_mirrorFactory();
}

ZCaptureThreadManager::~ZCaptureThreadManager() { stopMirror(std::move(m_mirrorThread)); }

void* ZCaptureThreadManager::conformsTo(ZClassName name) {
    return ZConformsToChain<ZCaptureThreadManager, ZObject>(this, name);
}

void ZCaptureThreadManager::stopMirror(ZRef<ZCaptureThread> thread) {
    if (ZDemoForgeThread* mirror = ZConformsTo<ZDemoForgeThread>(thread))
        mirror->stop();
}

ZRef<ZCaptureThread> ZCaptureThreadManager::bitbltThread() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bitbltThread;
}

ZRef<ZCaptureThread> ZCaptureThreadManager::mirrorThread() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mirrorThread;
}

ZRef<ZCaptureThread> ZCaptureThreadManager::currentThread() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_isForceBitblt && m_isMirrorEnabled && m_mirrorThread)
        return m_mirrorThread;
    return m_bitbltThread;
}

void ZCaptureThreadManager::setForceBitblt(bool isForced) {
    ZRef<ZCaptureThread> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ZLog(kLogTag, this, kZLogInfo, "force bitblt mod: %s.", isForced ? "enable" : "disable");
        m_isForceBitblt = isForced;
        if (isForced)
            dropped = std::move(m_mirrorThread);
        else if (!m_mirrorThread && m_mirrorFactory)
            m_mirrorThread = m_mirrorFactory();
    }
    stopMirror(std::move(dropped));
}

bool ZCaptureThreadManager::isForceBitblt() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isForceBitblt;
}

void ZCaptureThreadManager::setDemoForgeEnabled(bool isEnabled) {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogInfo, "demoforge: %s.", isEnabled ? "enabled" : "disabled");
    m_isMirrorEnabled = isEnabled;
}

bool ZCaptureThreadManager::isDemoForgeEnabled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isMirrorEnabled;
}

bool ZCaptureThreadManager::reportFailure(ZRef<ZCaptureThread> thread, int32_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!thread || thread != m_mirrorThread)
        return true;
    ZLog(kLogTag, this, kZLogWarn, "force switch to bitblt after demoforge fail. error code: %d.", code);
    m_isMirrorEnabled = false;
    return false;
}

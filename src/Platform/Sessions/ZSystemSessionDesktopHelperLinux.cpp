#include "Platform/Sessions/ZSystemSessionDesktopHelperLinux.h"

#include <chrono>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Sessions/MSessionSource.h"
#include "Platform/Sessions/ZWTSApiHelper.h"

Z_DEFINE_CLASS_NAME(ZSystemSessionDesktopHelperLinux);
Z_REGISTER_IMPLEMENTATION(ZSystemSessionDesktopHelperLinux, ZSystemSessionDesktopHelper,
                          &ZSystemSessionDesktopHelperLinux::create, 1);

const char kZDesktopNameDefault[] = "Default";
const char kZDesktopNameLockScreen[] = "Winlogon";

namespace {

constexpr const char* kTag = "DesktopHelper";

const char* textOr(const ZString* text, const char* fallback) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : fallback;
}

}  // namespace

ZRef<ZObject> ZSystemSessionDesktopHelperLinux::create() {
    ZRef<ZSystemSessionDesktopHelperLinux> helper(new ZSystemSessionDesktopHelperLinux);
    ZLog(kTag, helper.get(), kZLogDebug, "ctor.");
    helper->m_helper = ZWTSApiHelper::sharedInstance();
    return helper;
}

ZRef<ZSystemSessionDesktopHelperLinux> ZSystemSessionDesktopHelperLinux::helperWithWTSHelper(
    ZRef<ZWTSApiHelper> helper) {
    ZRef<ZSystemSessionDesktopHelperLinux> desktops(new ZSystemSessionDesktopHelperLinux);
    desktops->m_helper = std::move(helper);
    return desktops;
}

ZSystemSessionDesktopHelperLinux::~ZSystemSessionDesktopHelperLinux() {
    ZLog(kTag, this, kZLogDebug, "dtor.");
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        thread = std::move(m_trackingThread);
        m_trackingCount = 0;
    }
    endThread(std::move(thread));
    m_observers.removeAll();
}

void* ZSystemSessionDesktopHelperLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemSessionDesktopHelperLinux, ZObject, ZSystemSessionDesktopHelper>(this, name);
}

void ZSystemSessionDesktopHelperLinux::setPollInterval(double seconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (seconds > 0)
        m_pollInterval = seconds;
}

bool ZSystemSessionDesktopHelperLinux::isTracking() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_trackingThread != nullptr;
}

ZRef<ZString> ZSystemSessionDesktopHelperLinux::currentInputDesktopName() {
    if (!m_helper)
        return nullptr;
    uint32_t ownSession = 0;
    if (m_helper->processSessionID(ownSession).failed() || ownSession == 0)
        return nullptr;
    int32_t lockState = kZSessionLockUnknown;
    if (m_helper->sessionInformationEx(ownSession, lockState).ok() && lockState == kZSessionLocked)
        return ZString::constant(kZDesktopNameLockScreen);
    return ZString::constant(kZDesktopNameDefault);
}

ZResult ZSystemSessionDesktopHelperLinux::attachThreadToInputDesktop() {
    ZRef<ZString> name = currentInputDesktopName();
    if (!name) {
        ZLog(kTag, this, kZLogDebug, "failed to attach thread [%u] to desktop [%s].", ZCurrentThreadId(), "<empty>");
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSystemSessionDesktopHelperLinux::attachThreadToDesktop(const ZString* desktopName) {
    if (!desktopName || desktopName->length() == 0) {
        ZLog(kTag, this, kZLogDebug, "failed to attach thread %u to desktop [%s].", ZCurrentThreadId(),
             textOr(desktopName, "<>"));
        return kZErrFail;
    }
    return kZOK;
}

void ZSystemSessionDesktopHelperLinux::addObserver(ZRef<ZSelector> observer) { m_observers.add(std::move(observer)); }

void ZSystemSessionDesktopHelperLinux::removeObserversForTarget(const MObject* target) {
    m_observers.removeCallbacksForTarget(target);
}

void ZSystemSessionDesktopHelperLinux::startTracking() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_trackingThread) {
        ++m_trackingCount;
        return;
    }
    ZLog(kTag, this, kZLogInfo, "starting tracking.");
    m_inputDesktopName = currentInputDesktopName();
    ZLog(kTag, this, kZLogInfo, "current user desktop is [%s].", textOr(m_inputDesktopName.get(), "<>"));
    ZRef<ZThread> thread;
    // Unregistered: this helper keeps itself alive for the thread and joins
    // it when tracking ends.
    if (ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZSystemSessionDesktopHelperLinux::track),
                                 "DesktopChangesListener", /*registered=*/false)
            .failed())
        return;
    m_trackingThread = thread;
    if (thread->start().failed()) {
        m_trackingThread = nullptr;
        return;
    }
    m_trackingCount = 1;
}

void ZSystemSessionDesktopHelperLinux::stopTracking() {
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_trackingCount > 0)
            --m_trackingCount;
        if (m_trackingCount > 0 || !m_trackingThread)
            return;
        ZLog(kTag, this, kZLogInfo, "stopping tracking.");
        thread = std::move(m_trackingThread);
    }
    endThread(std::move(thread));
}

void ZSystemSessionDesktopHelperLinux::endThread(ZRef<ZThread> thread) {
    if (!thread)
        return;
    thread->cancel();
    // Taking the lock once means the thread is either waiting (and gets the
    // notification) or will see the cancellation before it waits.
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_wake.notify_all();
    (void)thread->join();  // nothing more to do if the join fails
}

void ZSystemSessionDesktopHelperLinux::track() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (ZThread::isCurrentThreadCancelled())
            break;
        ZRef<ZString> name = currentInputDesktopName();
        // A change is only told against a known name.
        if (name && m_inputDesktopName && !name->isEqual(m_inputDesktopName.get())) {
            ZLog(kTag, this, kZLogInfo, "current user desktop changed from [%s] to [%s].", textOr(m_inputDesktopName.get(), ""),
                 textOr(name.get(), ""));
            m_inputDesktopName = name;
            lock.unlock();
            m_observers.fire();
            lock.lock();
            continue;
        }
        auto pause = std::chrono::duration<double>(m_pollInterval);
        m_wake.wait_for(lock, pause, [] { return ZThread::isCurrentThreadCancelled(); });
    }
}

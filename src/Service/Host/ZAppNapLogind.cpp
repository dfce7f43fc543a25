#include "Service/Host/ZAppNapLogind.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"

Z_DEFINE_CLASS_NAME(ZAppNapLogind);
Z_REGISTER_IMPLEMENTATION(ZAppNapLogind, ZAppNap, &ZAppNapLogind::create, 0);

namespace {

constexpr const char* kLogTag = "AppNap";
// How often the holding thread looks for a stop request it may have missed.
constexpr auto kWakeInterval = std::chrono::milliseconds(1000);

// A block inhibitor of sleep and idle from logind: its file descriptor, or -1.
int takeInhibitor() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return -1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int descriptor = -1;
    int called = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle",
                                    "Telvane", "Remote sessions are active", "block");
    int received = -1;
    if (called >= 0 && sd_bus_message_read(reply, "h", &received) > 0 && received >= 0)
        descriptor = fcntl(received, F_DUPFD_CLOEXEC, 3);  // the reply owns its own copy
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return descriptor;
}

}  // namespace

ZRef<ZObject> ZAppNapLogind::create() { return ZRef<ZObject>(new ZAppNapLogind()); }

ZAppNapLogind::~ZAppNapLogind() {
    std::unique_lock<std::mutex> guard(m_lock);
    stopThreadLocked(guard);
}

void* ZAppNapLogind::conformsTo(ZClassName name) { return ZConformsToChain<ZAppNapLogind, ZAppNap>(this, name); }

void ZAppNapLogind::beginActivity(const ZString* reason) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_activityCount++ != 0)
        return;
    ZLog(kLogTag, this, kZLogDebug, "beginning activity.");
    ZRef<ZThread> thread;
    // Unregistered: the object joins its thread before it goes.
    ZResult made = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZAppNapLogind::threadMain),
                                            "ZAppNap", /*registered=*/false);
    if (made.failed()) {
        ZLog(kLogTag, this, kZLogWarn, "cannot create the keep-awake thread: %d", made.code());
        return;
    }
    m_isStopping = false;
    m_thread = thread;
    ZResult started = thread->start();
    if (started.failed()) {
        ZLog(kLogTag, this, kZLogWarn, "cannot start the keep-awake thread: %d", started.code());
        m_thread = nullptr;
    }
}

void ZAppNapLogind::endActivity() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_activityCount == 0)
        return;
    if (--m_activityCount == 0)
        stopThreadLocked(guard);
}

uint64_t ZAppNapLogind::activityCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_activityCount;
}

bool ZAppNapLogind::waitUntilInhibitorHeld(bool isHeld, double seconds) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_wake.wait_for(guard, std::chrono::duration<double>(seconds),
                           [&] { return m_isInhibitorHeld == isHeld; });
}

void ZAppNapLogind::stopThreadLocked(std::unique_lock<std::mutex>& guard) {
    if (!m_thread)
        return;
    ZLog(kLogTag, this, kZLogDebug, "stopping activity.");
    ZRef<ZThread> thread = m_thread;
    m_isStopping = true;
    thread->cancel();
    m_wake.notify_all();
    guard.unlock();
    (void)thread->join();  // the thread ends once it sees the stop; nothing to report
    guard.lock();
    if (m_thread == thread)
        m_thread = nullptr;
}

void ZAppNapLogind::threadMain() {
    int inhibitor = takeInhibitor();
    std::unique_lock<std::mutex> guard(m_lock);
    if (inhibitor < 0) {
        ZLog(kLogTag, this, kZLogDebug, "failed to change thread execution state.");
        return;
    }
    m_isInhibitorHeld = true;
    m_wake.notify_all();
    while (!m_isStopping && !ZThread::isCurrentThreadCancelled())
        m_wake.wait_for(guard, kWakeInterval);
    close(inhibitor);  // logind drops the inhibitor with its last descriptor
    m_isInhibitorHeld = false;
    m_wake.notify_all();
}

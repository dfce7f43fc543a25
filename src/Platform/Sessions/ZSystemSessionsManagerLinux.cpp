#include "Platform/Sessions/ZSystemSessionsManagerLinux.h"

#include <chrono>
#include <new>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSystemSessionLinux.h"
#include "Platform/Sessions/ZWTSApiHelper.h"

Z_DEFINE_CLASS_NAME(ZSystemSessionsManagerLinux);
Z_REGISTER_IMPLEMENTATION(ZSystemSessionsManagerLinux, ZSystemSessionsManager, &ZSystemSessionsManagerLinux::create,
                          1);

namespace {

constexpr const char* kTag = "SessionsManager";

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

}  // namespace

ZRef<ZObject> ZSystemSessionsManagerLinux::create() {
    ZRef<ZSystemSessionsManagerLinux> manager(new ZSystemSessionsManagerLinux);
    manager->m_helper = ZWTSApiHelper::sharedInstance();
    return manager;
}

ZRef<ZSystemSessionsManagerLinux> ZSystemSessionsManagerLinux::managerWithHelper(ZRef<ZWTSApiHelper> helper) {
    ZRef<ZSystemSessionsManagerLinux> manager(new ZSystemSessionsManagerLinux);
    manager->m_helper = std::move(helper);
    return manager;
}

ZSystemSessionsManagerLinux::~ZSystemSessionsManagerLinux() {
    ZLog(kTag, this, kZLogDebug, "dtor.");
    stopTracking();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sessions = nullptr;
    m_lastValidConsole = nullptr;
}

void* ZSystemSessionsManagerLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemSessionsManagerLinux, ZObject, ZSystemSessionsManager>(this, name);
}

void ZSystemSessionsManagerLinux::setTrackingInterval(double seconds) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (seconds > 0)
        m_trackingInterval = seconds;
}

bool ZSystemSessionsManagerLinux::isTracking() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_trackingThread != nullptr;
}

void ZSystemSessionsManagerLinux::post(std::vector<Pending>& pending) {
    if (pending.empty())
        return;
    ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
    if (center) {
        for (Pending& p : pending)
            center->postNotificationNameOnMainThread(ZString::constant(p.name).get(), nullptr, p.userInfo.get());
    }
    pending.clear();
}

void ZSystemSessionsManagerLinux::startTracking() {
    ZLog(kTag, this, kZLogDebug, "start tracking");
    std::vector<Pending> pending;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_trackingThread)
            return;
        updateSessionsLocked(pending);
        ZRef<ZThread> thread;
        // Unregistered: the manager keeps itself alive for the thread, and
        // stopTracking (also from the destructor) joins it.
        if (ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZSystemSessionsManagerLinux::track),
                                     "SystemSessionsManagerLinux", /*registered=*/false)
                .ok()) {
            m_isStopRequested = false;
            m_trackingThread = thread;
            if (thread->start().failed()) {
                ZLog(kTag, this, kZLogWarn, "cannot start the tracking thread.");
                m_trackingThread = nullptr;
            }
        }
    }
    post(pending);
}

void ZSystemSessionsManagerLinux::stopTracking() {
    ZLog(kTag, this, kZLogDebug, "stop tracking");
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        thread = m_trackingThread;
        if (!thread)
            return;
        m_isStopRequested = true;
        thread->cancel();
        m_wake.notify_all();
    }
    (void)thread->join();  // nothing more to do if the join fails
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_trackingThread == thread)
        m_trackingThread = nullptr;
}

void ZSystemSessionsManagerLinux::track() {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    for (;;) {
        if (m_isStopRequested || ZThread::isCurrentThreadCancelled())
            break;
        std::vector<Pending> pending;
        updateSessionsLocked(pending);
        lock.unlock();
        post(pending);
        lock.lock();
        auto pause = std::chrono::duration<double>(m_trackingInterval);
        m_wake.wait_for(lock, pause, [this] { return m_isStopRequested; });
    }
}

ZResult ZSystemSessionsManagerLinux::reservedOperation() { return kZErrNotImplemented; }

bool ZSystemSessionsManagerLinux::platformQuery() { return false; }

ZRef<ZSystemSessionLinux> ZSystemSessionsManagerLinux::sessionWithNumberLocked(uint32_t sessionID) {
    if (!m_sessions)
        return nullptr;
    for (uint64_t i = 0, n = m_sessions->count(); i < n; ++i) {
        auto* record = ZConformsTo<ZSystemSessionLinux>(m_sessions->objectAtIndexUnretained(i));
        if (record && record->sessionNumber() == sessionID)
            return ZRef<ZSystemSessionLinux>(record);
    }
    return nullptr;
}

void ZSystemSessionsManagerLinux::updateSessionsLocked(std::vector<Pending>& pending) {
    if (!m_sessions)
        m_sessions = ZMutableArray::array();
    if (!m_sessions || !m_helper)
        return;

    std::vector<uint32_t> ids;
    ZResult enumerated = m_helper->enumerateSessions(ids);
    if (enumerated.failed()) {
        // A new empty list rather than emptying the old one in place: arrays
        // already handed out by sessions() never change under their holders.
        if (ZRef<ZMutableArray> empty = ZMutableArray::array())
            m_sessions = std::move(empty);
        pending.push_back({kZSystemSessionsChangedNotification, nullptr});
        ZLog(kTag, this, kZLogDebug, "session enumeration failed with error [%lu].",
             static_cast<uint32_t>(-enumerated.code()));
        return;
    }

    ZRef<ZMutableArray> fresh = ZMutableArray::array();
    if (!fresh)
        return;
    bool isChanged = false;
    for (uint32_t id : ids) {
        if (id == 0)
            continue;  // the services' session is never listed
        ZRef<ZSystemSessionLinux> old = sessionWithNumberLocked(id);
        ZRef<ZSystemSessionLinux> record = ZSystemSessionLinux::create(id, nullptr, m_helper.get());
        if (!record) {
            if (!old)
                ZLog(kTag, this, kZLogDebug, "cannot query info for session [%lu].", id);
            continue;
        }
        if (!old || !record->isEqual(old.get())) {
            isChanged = true;
        } else if (ZRef<ZAccessToken> token = old->userToken()) {
            record->setUserToken(token.get());
        }
        (void)fresh->addObject(record.get());  // fails only when memory is short
    }
    if (isChanged || fresh->count() != m_sessions->count()) {
        m_sessions = std::move(fresh);
        ZLog(kTag, this, kZLogInfo, "sessions did update:");
        ZLogObjectDescription(kTag, this, kZLogInfo, m_sessions.get());
        pending.push_back({kZSystemSessionsChangedNotification, nullptr});
    }

    ZRef<ZSystemSessionLinux> console = findConsoleSessionLocked();
    if (!console)
        return;
    if (m_lastValidConsole) {
        ZRef<ZString> previousID = m_lastValidConsole->sessionID();
        ZRef<ZString> currentID = console->sessionID();
        if (!ZObjectsEqual(previousID.get(), currentID.get())) {
            ZLog(kTag, this, kZLogDebug, "console session changed from [%s] to [%s].", textOf(previousID.get()),
                 textOf(currentID.get()));
            ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
            if (info) {
                // Fails only when memory is short.
                (void)info->setObjectForKey(console.get(), ZString::constant(kZConsoleSessionCurrent).get());
                // A console never valid yet is left out.
                (void)info->setObjectForKey(m_lastValidConsole.get(),
                                            ZString::constant(kZConsoleSessionLastValid).get());
                pending.push_back({kZConsoleSessionChangedNotification, ZRef<ZObject>(info.get())});
            }
        }
    }
    m_lastValidConsole = std::move(console);
}

ZRef<ZSystemSessionLinux> ZSystemSessionsManagerLinux::findConsoleSessionLocked() {
    uint32_t consoleID = 0;
    if (m_helper->activeConsoleSessionID(consoleID).failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to get current console session id, searching active console session in the list.");
        for (uint64_t i = 0, n = m_sessions->count(); i < n; ++i) {
            auto* record = ZConformsTo<ZSystemSessionLinux>(m_sessions->objectAtIndexUnretained(i));
            if (!record)
                continue;
            ZRef<ZString> id = record->sessionID();
            ZLog(kTag, this, kZLogDebug, "checking %s %d %d", textOf(id.get()), record->isOnConsole() ? 1 : 0,
                 record->isActive() ? 1 : 0);
            if (record->isOnConsole() && record->isActive())
                return ZRef<ZSystemSessionLinux>(record);
        }
        return nullptr;
    }
    ZRef<ZSystemSessionLinux> record = sessionWithNumberLocked(consoleID);
    if (!record)
        ZLog(kTag, this, kZLogDebug, "console session [%lu] is not yet in the list.", consoleID);
    return record;
}

ZRef<ZSystemSession> ZSystemSessionsManagerLinux::sessionWithID(const ZString* sessionID) {
    std::vector<Pending> pending;
    ZRef<ZSystemSession> found;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        updateSessionsLocked(pending);
        if (sessionID && m_sessions) {
            for (uint64_t i = 0, n = m_sessions->count(); i < n; ++i) {
                auto* record = ZConformsTo<ZSystemSessionLinux>(m_sessions->objectAtIndexUnretained(i));
                if (!record)
                    continue;
                ZRef<ZString> id = record->sessionID();
                if (id && id->isEqual(sessionID)) {
                    found.reset(static_cast<ZSystemSession*>(record));
                    break;
                }
            }
        }
    }
    post(pending);
    return found;
}

ZRef<ZSystemSession> ZSystemSessionsManagerLinux::currentSession() {
    std::vector<Pending> pending;
    ZRef<ZSystemSession> found;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        uint32_t ownID = 0;
        if (!m_helper || m_helper->processSessionID(ownID).failed())
            return nullptr;
        updateSessionsLocked(pending);
        ZRef<ZSystemSessionLinux> record = sessionWithNumberLocked(ownID);
        if (record) {
            found.reset(static_cast<ZSystemSession*>(record.get()));
        } else {
            ZLog(kTag, this, kZLogDebug, "no current session found.");
            ZLogObjectDescription(kTag, this, kZLogDebug, m_sessions.get());
        }
    }
    post(pending);
    return found;
}

ZRef<ZArray> ZSystemSessionsManagerLinux::sessions() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return ZRef<ZArray>(m_sessions.get());
}

ZRef<ZArray> ZSystemSessionsManagerLinux::userSessions() {
    std::vector<Pending> pending;
    ZRef<ZMutableArray> users = ZMutableArray::array();
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        updateSessionsLocked(pending);
        if (users && m_sessions) {
            for (uint64_t i = 0, n = m_sessions->count(); i < n; ++i) {
                auto* record = ZConformsTo<ZSystemSessionLinux>(m_sessions->objectAtIndexUnretained(i));
                ZRef<ZString> name = record ? record->userName() : nullptr;
                if (name && name->length() > 0)
                    (void)users->addObject(record);  // fails only when memory is short
            }
        }
    }
    post(pending);
    return ZRef<ZArray>(users.get());
}

ZRef<ZSystemSession> ZSystemSessionsManagerLinux::currentConsoleSession() {
    std::vector<Pending> pending;
    ZRef<ZSystemSession> console;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        updateSessionsLocked(pending);
        console.reset(static_cast<ZSystemSession*>(m_lastValidConsole.get()));
    }
    post(pending);
    return console;
}

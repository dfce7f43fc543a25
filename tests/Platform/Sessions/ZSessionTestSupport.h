// Helpers for the session tests: table entries, a scope that gives the
// shared WTS helper a table of the test's own (and gives the old source back
// afterwards), and an observer that records the session notifications it is
// delivered on the main thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Sessions/ZSessionTable.h"
#include "Platform/Sessions/ZWTSApiHelper.h"
#include "Support/ZTestStrings.h"

inline ZSessionEntry ZTestSessionEntry(uint32_t id, const std::string& user, uid_t uid, gid_t gid,
                                       int32_t state = kZSessionStateActive, int32_t lockState = kZSessionUnlocked) {
    ZSessionEntry entry;
    entry.sessionID = id;
    entry.userName = user;
    entry.uid = uid;
    entry.gid = gid;
    entry.state = state;
    entry.lockState = lockState;
    entry.logonTime = 13300000000.0 + id;
    entry.protocol = kZSessionProtocolConsole;
    entry.display = ":" + std::to_string(id);
    return entry;
}

// Gives the shared WTS helper (and so the shared session manager) the table
// for the life of the scope.
class ZSharedSessionTableScope {
public:
    explicit ZSharedSessionTableScope(ZRef<ZSessionTable> table) : m_helper(ZWTSApiHelper::sharedInstance()) {
        if (m_helper) {
            m_previous = m_helper->sessionSource();
            m_helper->setSessionSource(ZRef<MSessionSource>(table.get()));
        }
    }
    ~ZSharedSessionTableScope() {
        if (m_helper)
            m_helper->setSessionSource(m_previous);
    }
    ZSharedSessionTableScope(const ZSharedSessionTableScope&) = delete;
    ZSharedSessionTableScope& operator=(const ZSharedSessionTableScope&) = delete;

private:
    ZRef<ZWTSApiHelper> m_helper;
    ZRef<MSessionSource> m_previous;
};

// Records "<name>" for each sessions notification and
// "<name>:<current id>:<last valid id>" for each console notification, with
// whether it came on the main thread.
class ZSessionNotificationRecorder : public ZObject {
    Z_DECLARE_CLASS_NAME();

public:
    ZClassName className() const override { return kClassName; }
    static ZRef<ZSessionNotificationRecorder> create() {
        ZRef<ZSessionNotificationRecorder> recorder(new ZSessionNotificationRecorder);
        ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
        for (const char* name : {kZSystemSessionsChangedNotification, kZConsoleSessionChangedNotification})
            center->addObserver(ZSelector::createWithMethod(recorder.get(), &ZSessionNotificationRecorder::note),
                                ZString::constant(name).get(), nullptr);
        return recorder;
    }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZSessionNotificationRecorder*>(this);
        return ZObject::conformsTo(name);
    }
    void stop() { ZNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }

    void note(ZNotification* notification) {
        std::string entry = ZTestText(notification->nameUnretained());
        if (auto* info = ZConformsTo<ZDictionary>(notification->userInfo())) {
            auto idOf = [&](const char* key) {
                ZRef<ZObject> value = info->objectForKey(ZString::constant(key).get());
                auto* session = ZConformsTo<ZSystemSession>(value);
                return session ? ZTestText(session->sessionID().get()) : std::string("none");
            };
            entry += ":" + idOf(kZConsoleSessionCurrent) + ":" + idOf(kZConsoleSessionLastValid);
        }
        events.push_back(entry);
        if (!ZThread::isMainThread())
            wasOffMainThread = true;
    }

    // Runs the main run loop until the predicate holds or the seconds pass.
    static bool runMainLoopUntil(const std::function<bool()>& predicate, double seconds = 10.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.02).ok());
        }
        return true;
    }
    // Delivers whatever is queued for the main thread now.
    static void drainMainLoop() { EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.05).ok()); }

    std::vector<std::string> events;
    bool wasOffMainThread = false;

protected:
    ZSessionNotificationRecorder() = default;
    ~ZSessionNotificationRecorder() override = default;
};
inline const char ZSessionNotificationRecorder::kClassName[] = "ZSessionNotificationRecorder";

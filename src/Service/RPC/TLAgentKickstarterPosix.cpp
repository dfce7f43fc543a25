#include "Service/RPC/TLAgentKickstarterPosix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "Platform/Process/ZUserProcessPosix.h"
#include "Platform/Sessions/MSessionSource.h"
#include "Platform/Sessions/ZSessionSourceLogind.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSystemSessionLinux.h"
#include "Platform/Sessions/ZWTSApiHelper.h"
#include "Platform/SystemDirectories/ZMachineFolders.h"
#include "Shared/App/TLCrashReporting.h"

Z_DEFINE_CLASS_NAME(TLAgentKickstarterPosix);
Z_REGISTER_IMPLEMENTATION(TLAgentKickstarterPosix, TLAgentKickstarter, &TLAgentKickstarterPosix::create, 1);

namespace {

constexpr const char* kTag = "Kickstarter";

const char* orNull(const ZString* value) { return value && value->UTF8String() ? value->UTF8String() : "(null)"; }

// The agent program beside this executable.
std::string defaultAgentPath() {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> executable = directories ? directories->executablePath() : nullptr;
    std::string path = ZStringToUTF8(executable.get());
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/TelvaneAgent";
}

// Sets NAME to the service's own value of it, when it has one.
void passOn(std::vector<std::string>& environment, const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return;
    const std::string prefix = std::string(name) + "=";
    std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    environment.push_back(prefix + value);
}
}  // namespace

ZRef<ZObject> TLAgentKickstarterPosix::create() {
    return kickstarterWith(ZSharedInstance<ZSystemSessionsManager>(), ZWTSApiHelper::sharedInstance(),
                           defaultAgentPath());
}

ZRef<TLAgentKickstarterPosix> TLAgentKickstarterPosix::kickstarterWith(ZRef<ZSystemSessionsManager> sessions,
                                                                       ZRef<ZWTSApiHelper> helper,
                                                                       const std::string& agentPath) {
    ZRef<TLAgentKickstarterPosix> kickstarter(new TLAgentKickstarterPosix);
    kickstarter->m_sessions = std::move(sessions);
    kickstarter->m_helper = std::move(helper);
    kickstarter->m_agentPath = agentPath;
    return kickstarter;
}

TLAgentKickstarterPosix::~TLAgentKickstarterPosix() { stopThread(); }

void* TLAgentKickstarterPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentKickstarterPosix, TLAgentKickstarter>(this, name);
}

bool TLAgentKickstarterPosix::isTrustedProgram(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), resolved))
        return false;
    std::string current = resolved;
    struct stat info {};
    if (stat(current.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    while (current != "/") {
        const size_t slash = current.rfind('/');
        current = slash == 0 ? "/" : current.substr(0, slash);
        if (stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0)
            return false;
        // Others may write a sticky folder, but not rename or remove what
        // root keeps in it.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
            return false;
    }
    return true;
}

void TLAgentKickstarterPosix::setReattemptInterval(double seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_reattemptInterval = seconds;
}

void TLAgentKickstarterPosix::setLaunchObserver(
    std::function<void(const std::string&, const std::string&, bool)> observer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_launchObserver = std::move(observer);
}

int TLAgentKickstarterPosix::attemptsLeft(const std::string& sessionID) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_entries.find(sessionID);
    return found == m_entries.end() ? -1 : found->second.attempts;
}

std::string TLAgentKickstarterPosix::describeLocked() const {
    std::string description = "{";
    for (const auto& [sessionID, entry] : m_entries) {
        description += (description.size() > 1 ? "; " : "") + sessionID + " = {roles = (";
        bool isFirst = true;
        for (const std::string& role : entry.roles) {
            description += (isFirst ? "" : ", ") + role;
            isFirst = false;
        }
        description += "); attempts = " + std::to_string(entry.attempts) + "}";
    }
    return description + "}";
}

ZResult TLAgentKickstarterPosix::startAgent(const ZString* sessionID, const ZString* role, double number) {
    (void)number;  // carried by the interface, not used here
    std::lock_guard<std::mutex> guard(m_lock);
    if (ZStringToUTF8(sessionID).empty() || ZStringToUTF8(role).empty()) {
        ZLog(kTag, this, kZLogDebug, "bad session or role: session [%s], role [%s].", orNull(sessionID), orNull(role));
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogDebug, "starting agent: session [%s], role [%s].", orNull(sessionID), orNull(role));
    auto found = m_entries.find(ZStringToUTF8(sessionID));
    if (found != m_entries.end()) {
        ZLog(kTag, this, kZLogDebug, "already starting.");
        found->second.roles.insert(ZStringToUTF8(role));
        found->second.attempts = kAttempts;
    } else {
        ZLog(kTag, this, kZLogDebug, "creating entry.");
        m_entries[ZStringToUTF8(sessionID)].roles.insert(ZStringToUTF8(role));
    }
    if (m_thread.joinable())
        m_hasNewWork = true;
    else
        m_thread = std::thread([this] { threadMain(); });
    m_isWoken = true;
    m_wake.notify_all();
    return kZOK;
}

void TLAgentKickstarterPosix::stopAgent(const ZString* sessionID, const ZString* role) {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kTag, this, kZLogDebug, "stop starting agent: session [%s], role [%s].", ZStringToUTF8(sessionID).c_str(), ZStringToUTF8(role).c_str());
    if (ZStringToUTF8(sessionID).empty()) {
        ZLog(kTag, this, kZLogDebug, "bad session id.");
        return;
    }
    auto found = m_entries.find(ZStringToUTF8(sessionID));
    if (found == m_entries.end()) {
        ZLog(kTag, this, kZLogDebug, "already stopped.");
        return;
    }
    if (role) {
        found->second.roles.erase(ZStringToUTF8(role));
        if (found->second.roles.empty()) {
            ZLog(kTag, this, kZLogDebug, "no more roles to start, removing entry.");
            m_entries.erase(found);
        }
    } else {
        ZLog(kTag, this, kZLogDebug, "removing entry.");
        m_entries.erase(found);
    }
}

bool TLAgentKickstarterPosix::isLaunchAllowed(const ZString* sessionID, const ZString* user, const ZString* role) {
    (void)user;  // the session decides, not the name an agent gives
    if (!sessionID || !m_sessions || !m_sessions->sessionWithID(sessionID))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_entries.find(ZStringToUTF8(sessionID));
    if (found == m_entries.end())
        return false;
    return !role || found->second.roles.count(ZStringToUTF8(role)) != 0;
}

ZResult TLAgentKickstarterPosix::banAgent(const ZString* sessionID, const ZString* role, double seconds) {
    (void)sessionID;  // nothing is banned here: a new request may launch at once
    (void)role;
    (void)seconds;
    return kZOK;
}

void TLAgentKickstarterPosix::threadMain() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_isCancelled) {
        if (m_entries.empty()) {
            ZLog(kTag, this, kZLogDebug, "waiting for new tasks.");
            m_isWoken = false;
            m_wake.wait(lock, [this] { return m_isWoken || m_isCancelled; });
            if (m_isCancelled)
                break;
        }
        m_hasNewWork = false;
        ZLog(kTag, this, kZLogDebug, "agents to launch: [%s].", describeLocked().c_str());
        std::vector<std::string> sessionIDs;
        for (const auto& [sessionID, entry] : m_entries)
            sessionIDs.push_back(sessionID);
        for (const std::string& sessionID : sessionIDs) {
            auto found = m_entries.find(sessionID);
            if (found == m_entries.end())
                continue;
            const std::set<std::string> roles = found->second.roles;
            ZLog(kTag, this, kZLogDebug, "launching %s: [roles %d, attempts %d].", sessionID.c_str(), int(roles.size()),
                 found->second.attempts);
            // An entry whose launches are spent is kept one more pass, so
            // that the agent of its last launch may still check in.
            if (found->second.attempts <= 0) {
                ZLog(kTag, this, kZLogDebug, "last attempt, removing entry for session [%s].", sessionID.c_str());
                m_entries.erase(found);
                continue;
            }
            --found->second.attempts;
            for (const std::string& role : roles) {
                auto observer = m_launchObserver;
                lock.unlock();
                const bool isLaunched = launchAgent(sessionID, role);
                if (observer)
                    observer(sessionID, role, isLaunched);
                lock.lock();
                if (m_isCancelled)
                    break;
            }
            if (m_isCancelled)
                break;
        }
        if (m_isCancelled || m_entries.empty())
            continue;
        if (m_hasNewWork) {
            ZLog(kTag, this, kZLogDebug, "reattempting immediately.");
            continue;
        }
        ZLog(kTag, this, kZLogDebug, "waiting for reattempt.");
        m_isWoken = false;
        const auto interval = std::chrono::duration<double>(m_reattemptInterval);
        (void)m_wake.wait_for(lock, interval, [this] { return m_isWoken || m_isCancelled; });  // either ends the pause
    }
    ZLog(kTag, this, kZLogInfo, "kickstarter thread is stopped.");
}

bool TLAgentKickstarterPosix::launchAgent(const std::string& sessionID, const std::string& role) {
    if (sessionID.empty()) {
        ZLog(kTag, this, kZLogDebug, "skipping launch.");
        return false;
    }
    ZLog(kTag, this, kZLogDebug, "launching agent in session [%s] with role [%s].", sessionID.c_str(), role.c_str());
    ZRef<ZString> sessionText = ZString::stringWithUTF8String(sessionID.c_str());
    ZRef<ZSystemSession> session = m_sessions ? m_sessions->sessionWithID(sessionText.get()) : nullptr;
    if (!session) {
        ZLog(kTag, this, kZLogDebug, "didn't found session.");
        return false;
    }
    ZSystemSessionLinux* record = ZConformsTo<ZSystemSessionLinux>(session.get());
    if (!record || !m_helper) {
        ZLog(kTag, this, kZLogDebug, "failed to get session representation.");
        return false;
    }
    ZLog(kTag, this, kZLogDebug, "session [%s] info: %s", sessionID.c_str(), ZStringToUTF8(record->description().get()).c_str());
    ZSessionEntry entry;
    if (m_helper->sessionEntry(record->sessionNumber(), entry).failed())
        entry.display.clear();  // launched without a display
    // The session's user runs every agent; the remote-control agent of a
    // session without a user runs as the service.
    bool isServiceIdentity = false;
    ZRef<ZAccessToken> source = m_helper->sessionUserToken(record, false);
    if (!source && role == kRoleRemoteControl) {
        source = m_helper->processTokenForSession(record->sessionNumber());
        isServiceIdentity = true;
    }
    if (!source) {
        ZLog(kTag, this, kZLogDebug, "no user token.");
        ZLog(kTag, this, kZLogDebug, "failed to duplicate token.");
        return false;
    }
    ZRef<ZAccessToken> token = m_helper->duplicateToken(source, true, true, false);
    if (!token) {
        ZLog(kTag, this, kZLogDebug, "failed to duplicate token.");
        return false;
    }
    if (m_helper->enableUIAccess(token.get()).failed())
        ZLog(kTag, this, kZLogInfo, "no UI access for the agent's token");
    if (!isTrustedProgram(m_agentPath)) {
        ZLog(kTag, this, kZLogWarn, "agent [%s] is not root's alone, not launched.", m_agentPath.c_str());
        return false;
    }
    ZSpawnRequest request;
    request.arguments = {m_agentPath, role == kRoleRemoteControl ? "--rc" : "--tray", "--managed"};
    request.token = token.get();
    if (isServiceIdentity || ZUserProcessPosix::userEnvironment(*token, entry.display, request.environment).failed()) {
        if (!isServiceIdentity)
            ZLog(kTag, this, kZLogDebug, "failed to get environment variables for user [%u].", unsigned(token->uid()));
        request.environment = ZUserProcessPosix::minimalEnvironment(entry.display);
    }
    // Every agent finds the machine-wide folders where the service keeps
    // them; an agent of the service's own user (a console run) also its
    // settings folders, where the service published its port.
    passOn(request.environment, kZMachineRootVariable);
    // The crash-collection server the service was given serves its agents
    // too (for one that keeps reports on the machine, none).
    passOn(request.environment, TLCrashReporting::kReportAddressVariable);
    if (!isServiceIdentity && token->uid() == geteuid()) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            passOn(request.environment, name);
    }
    // The agent stays in the service's control group, which names no login
    // session: it learns its session here, as pam_systemd would tell it.
    if (ZSessionSourceLogind::isAvailable()) {
        std::erase_if(request.environment,
                      [](const std::string& entry) { return entry.rfind("XDG_SESSION_ID=", 0) == 0; });
        request.environment.push_back("XDG_SESSION_ID=" +
                                      ZSessionSourceLogind::nameFromSessionID(record->sessionNumber()));
    }
    // Without a session bus, the toolkit's accessibility bridge would start
    // a private bus and its daemons, which outlive the agent: it stays off.
    const bool hasSessionBus =
        std::any_of(request.environment.begin(), request.environment.end(),
                    [](const std::string& entry) { return entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; });
    if (!hasSessionBus)
        request.environment.push_back("NO_AT_BRIDGE=1");
    ZLog(kTag, this, kZLogDebug, "starting [%s %s %s].", request.arguments[0].c_str(), request.arguments[1].c_str(),
         request.arguments[2].c_str());
    const ZResult result = ZUserProcessPosix::spawnDetached(request);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "cannot launch process with error [%d].", int(result.code()));
        return false;
    }
    return true;
}

void TLAgentKickstarterPosix::stopThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.clear();
        m_hasNewWork = true;
        m_isCancelled = true;
        m_isWoken = true;
        m_wake.notify_all();
        thread = std::move(m_thread);
    }
    if (thread.joinable())
        thread.join();
}

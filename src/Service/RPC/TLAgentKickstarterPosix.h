// TLAgentKickstarterPosix: the kickstarter of this platform (registered as
// "TLAgentKickstarter", priority 1). One entry per session holds the roles
// still to be started and the launches left (12, renewed when a role is
// added). A thread ("AgentKickstarter", started by the first request) makes
// a pass over the entries, launching every role of each, then waits for the
// reattempt interval (5 s) or for new work; it idles without entries.
//
// A launch starts the agent program ("TelvaneAgent" beside the service's
// executable) detached, with an argument vector (never a shell line):
// "--rc" for "remoteControl", "--tray" otherwise, then "--managed". It runs
// as the session's user with that user's environment; only a session
// without a user gets the service's own identity for "remoteControl", with
// a minimal environment. Nothing is launched unless root owns the program
// and every folder above it and nobody else may change them.
//
// Log tag "Kickstarter". Any thread: one lock guards the entries; it is not
// held while launching (which asks the sessions manager and starts a
// process) nor while waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Service/RPC/TLAgentKickstarter.h"

class ZSystemSessionsManager;
class ZWTSApiHelper;

class TLAgentKickstarterPosix : public TLAgentKickstarter {
    Z_DECLARE_CLASS();

public:
    static constexpr int kAttempts = 12;
    static constexpr double kReattemptInterval = 5.0;

    // The registered creator: over the shared sessions manager and WTS
    // helper, the agent beside this executable.
    static ZRef<ZObject> create();
    // One of its own (tests).
    static ZRef<TLAgentKickstarterPosix> kickstarterWith(ZRef<ZSystemSessionsManager> sessions,
                                                         ZRef<ZWTSApiHelper> helper, const std::string& agentPath);

    // Whether root owns the file and every folder above it and nobody else
    // may write them (a root-owned sticky folder such as /tmp excepted).
    static bool isTrustedProgram(const std::string& path);

    void* conformsTo(ZClassName name) override;

    // The pause between passes; taken by the next wait.
    void setReattemptInterval(double seconds);
    // Called after each launch attempt with (session id, role, launched),
    // on the kickstarter's thread, without the lock.
    void setLaunchObserver(std::function<void(const std::string&, const std::string&, bool)> observer);
    // The launches left for the session's entry; -1 when it has none.
    int attemptsLeft(const std::string& sessionID);

    // TLAgentKickstarter.
    ZResult startAgent(const ZString* sessionID, const ZString* role, double number) override;
    void stopAgent(const ZString* sessionID, const ZString* role) override;
    bool isLaunchAllowed(const ZString* sessionID, const ZString* user, const ZString* role) override;
    ZResult banAgent(const ZString* sessionID, const ZString* role, double seconds) override;

protected:
    TLAgentKickstarterPosix() = default;
    ~TLAgentKickstarterPosix() override;

private:
    struct Entry {
        std::set<std::string> roles;
        int attempts = kAttempts;
    };

    void threadMain();
    bool launchAgent(const std::string& sessionID, const std::string& role);
    void stopThread();
    std::string describeLocked() const;

    std::mutex m_lock;  // guards everything below
    std::condition_variable m_wake;
    bool m_isWoken = false;
    bool m_isCancelled = false;
    bool m_hasNewWork = false;
    double m_reattemptInterval = kReattemptInterval;
    std::string m_agentPath;
    std::map<std::string, Entry> m_entries;
    std::thread m_thread;  // none until the first request
    std::function<void(const std::string&, const std::string&, bool)> m_launchObserver;
    ZRef<ZSystemSessionsManager> m_sessions;
    ZRef<ZWTSApiHelper> m_helper;
};

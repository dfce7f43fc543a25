// ZServiceUpdaterPosix: starts a downloaded installer silently in update
// mode, on a thread of its own ("updateThread"), waits for it and copies its
// log into the service log. One installer at a time: a request while one
// runs is dropped (the updater delivers it again later).
//
// The installer is started by argument vector, never through a shell:
// "<installer> /S /Update /NA" with the installer's folder as the current
// folder. Only an installer directly inside the updater's private folder
// runs: a folder (no link) owned by this process's user with no access for
// group or others, and in it a regular file (no link) of the same owner that
// nobody else may write. Its log, "tlaInstallLog/install.log" in that folder,
// is read without following links and at most 1 MiB of it.
//
// Registered as the implementation of "ZServiceUpdater". Any thread; the
// lock guards the thread, the path and the folder.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "Service/Host/ZServiceUpdater.h"

class ZThread;

// The most of the install log copied into the service log.
inline constexpr size_t kZInstallLogLimit = 1 << 20;

class ZServiceUpdaterPosix : public ZServiceUpdater {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    void requestUpdate(const ZString* installerPath) override;

    // The updater's private folder (by default /var/lib/telvane/update).
    void setPrivateFolder(const std::string& folder);
    // Waits up to the seconds until no installer run is in progress; true
    // when none is.
    bool waitUntilIdle(double seconds);

protected:
    ZServiceUpdaterPosix();
    ~ZServiceUpdaterPosix() override;

private:
    // The update thread's body.
    void runInstaller();
    // Starts the installer: its pid, or -1 with errno set.
    pid_t launch(const std::string& installer, const std::string& folder);
    // Copies the install log into the service log.
    void logInstallLog(const std::string& folder);

    std::mutex m_lock;                // guards everything below
    std::condition_variable m_idle;   // signalled when a run ends
    ZRef<ZThread> m_thread;           // the last update thread, or none
    bool m_isRunning = false;         // a run is in progress
    std::string m_installerPath;
    std::string m_privateFolder;  // by default /var/lib/telvane/update under the machine root
};

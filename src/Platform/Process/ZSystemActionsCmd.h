// ZSystemActionsCmd: the command runner. It runs one command, as a script, as
// the logged-on user of a session, with standard output and standard error
// captured through a pipe, in a process group of its own that stop ends with
// everything the command started.
//
// The command text is never made into a command line: it is written to a
// private script file (a folder and file of mode 0700 owned by the session's
// user) and that file is run by the shell, /bin/sh for the plain shell and
// pwsh (-File) for PowerShell. Lines continued with a caret before the line
// break are joined, and CR LF line breaks become LF for /bin/sh.
//
// Calling order: commandForSession, run, duplicateOutputReadHandle (after run
// answered kZOK), read until the pipe closes, waitForTermination; stop may
// come from another thread. Log tag "SystemActionsCmd". Any thread: the
// runner's lock serialises run, stop, waitForTermination and teardown.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZAccessToken;
class ZFileHandle;
class ZString;
class ZUserProcessPosix;

// What waitForTermination hands out while the command still runs.
inline constexpr int32_t kZCommandStillActive = 259;

class ZSystemActionsCmd : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A runner for the command in the session with that id text, as its
    // user; shell "powershell" selects PowerShell, anything else or null the
    // plain shell. Null for a missing id or command, an empty command, a
    // session that is not listed, or one without a user token.
    static ZRef<ZSystemActionsCmd> commandForSession(const ZString* sessionID, const ZString* command,
                                                     const ZString* shell);
    // A runner for the command under the token directly (the session's
    // display for its environment, "" none); null for a null token or an
    // empty command.
    static ZRef<ZSystemActionsCmd> commandWithToken(ZAccessToken* token, const ZString* command, bool isPowerShell,
                                                    const std::string& display);

    // The script file's text for the command (see the class comment).
    static std::string scriptText(const std::string& command, bool isPowerShell);
    // Whether PowerShell can be used: the registry's PowerShell install
    // values (3, then 1) equal to 1, else a pwsh program on the system.
    static bool isPowerShellInstalled();
    // The PowerShell program, or "" when there is none.
    static std::string powerShellPath();

    void* conformsTo(ZClassName name) override;

    // Starts the command (once per runner): kZOK, or -1 when it could not be
    // started (nothing is left running then).
    ZResult run();
    // A new handle to the read end of the output pipe, owned by the caller
    // (close-on-exec), or null before run or when there is no pipe.
    ZRef<ZFileHandle> duplicateOutputReadHandle();
    // Checks without waiting. Before run, and once the exit code has been
    // collected: kZOK ("terminated."). While the command runs: -1 and
    // kZCommandStillActive. When it has ended: kZOK and its exit code (128
    // plus the signal when a signal ended it). exitCode may be null.
    ZResult waitForTermination(int32_t* exitCode);
    // Ends the command and everything it started; kZOK.
    ZResult stop();

    bool isPowerShell() const { return m_isPowerShell; }

protected:
    ZSystemActionsCmd() = default;
    // Stops the command, collects it and removes the script file.
    ~ZSystemActionsCmd() override;

private:
    ZResult writeScriptLocked(const std::string& text, std::string* path);
    void removeScriptLocked();
    ZResult waitForTerminationLocked(int32_t* exitCode);
    ZResult stopLocked();

    std::mutex m_lock;  // guards every field below
    ZRef<ZAccessToken> m_token;
    ZRef<ZString> m_command;
    bool m_isPowerShell = false;
    std::string m_display;
    int m_outputRead = -1;  // the read end of the output pipe, owned
    ZRef<ZUserProcessPosix> m_process;
    bool m_hasRun = false;
    bool m_isCollected = false;  // the exit code has been handed out
    std::string m_scriptDirectory;  // the private folder of the script, "" none
    std::string m_scriptName;
};

// ZUserProcessPosix: starting a program as a user, and ending it with
// everything it started. The program runs with exactly the ids of the token
// (setgroups, setgid, setuid), the environment it is given and no descriptor
// of ours but the three standard ones it is handed: everything else is
// closed on exec. Its argument vector goes to execve as it is; no shell line
// is ever built.
//
// spawn keeps the program as our child in a session and process group of its
// own (its "job"). When it ends it is left unreaped until reap, so that its
// id, and with it the group's id, cannot be taken by another process while
// this object may still signal them. spawnDetached starts a program that is
// not our child (for launching into a session without waiting).
//
// Any thread. A process object has no lock of its own: its owner serialises
// exitStatus, killTree and reap.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZAccessToken;

// A program to start and everything it gets.
struct ZSpawnRequest {
    // The argument vector. [0] is a path, or a name looked up in the fixed
    // system path (never in a caller's PATH).
    std::vector<std::string> arguments;
    // The whole environment, "NAME=value" entries.
    std::vector<std::string> environment;
    // Whose ids the program runs with; null: this process's own.
    const ZAccessToken* token = nullptr;
    // The program's standard descriptors (borrowed); -1: /dev/null.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // Its working folder; "" or one it may not enter: "/".
    std::string workingDirectory;
};

class ZUserProcessPosix : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The system path programs are looked up in.
    static const char* const kSystemPath;

    // Starts the program as our child in a new session. kZOK with out set;
    // -1 or the mapped system error when it could not be started (the exec
    // included), kZErrNoPermission when the token's ids would take root and
    // this process is not root, kZErrInvalidArguments for an empty vector.
    static ZResult spawn(const ZSpawnRequest& request, ZRef<ZUserProcessPosix>& out);
    // Starts the program detached (not our child, in a new session); answers
    // once it has been executed, or with the failure.
    static ZResult spawnDetached(const ZSpawnRequest& request);

    // The path of a program name in the system path; a name with a slash is
    // answered as it is. False when there is no such executable file.
    static bool resolveProgram(const std::string& name, std::string* path);
    // The environment of the token's user: HOME, USER, LOGNAME, SHELL, PATH,
    // LANG, DISPLAY when given, and the user's runtime folder and session bus
    // when they exist. kZErrNotFound when the account is unknown.
    static ZResult userEnvironment(const ZAccessToken& token, const std::string& display,
                                   std::vector<std::string>& environment);
    // What a program gets when its user's environment cannot be made: PATH,
    // LANG, HOME=/ and DISPLAY when given. Nothing of this process's own.
    static std::vector<std::string> minimalEnvironment(const std::string& display);

    // The processes started by pid, at any depth, from the process table
    // under procRoot ("/proc"): every process whose parent is pid or one of
    // them, sparing a process that started before its recorded parent (its
    // parent id is a reused one).
    static std::vector<pid_t> descendantsOf(const char* procRoot, pid_t pid);
    // Ends pid and its descendants (found as above) with SIGKILL, each
    // checked against its start time when it is signalled so that a reused id
    // is never hit. kZOK, or -1 when pid itself could not be signalled.
    static ZResult killProcessTree(pid_t pid);

    void* conformsTo(ZClassName name) override;

    pid_t processID() const { return m_pid; }
    // kZOK with *exitCode set once the program has ended (its exit status,
    // or 128 plus the signal that ended it); kZErrInProgress while it runs;
    // -1 when it cannot be asked (already reaped elsewhere).
    ZResult exitStatus(int32_t* exitCode);
    // Ends the program's group and its whole tree; kZOK also when it has
    // already ended. Nothing is signalled after reap.
    ZResult killTree();
    // Collects the ended program, waiting up to the seconds: kZOK, or
    // kZErrTimeout while it still runs.
    ZResult reap(double seconds);
    bool isReaped() const { return m_isReaped; }

protected:
    ZUserProcessPosix() = default;
    // Reaps the program when it has ended; a running one is left running.
    ~ZUserProcessPosix() override;

private:
    pid_t m_pid = -1;
    bool m_isReaped = false;
};

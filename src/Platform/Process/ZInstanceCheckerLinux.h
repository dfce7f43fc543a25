// ZInstanceCheckerLinux: the instance check from /proc. Another process is
// another instance of this program when it runs
//   - for the same user: the effective uid of its "Uid:" line in
//     /proc/<pid>/status;
//   - the same executable: the target of /proc/<pid>/exe, compared as text
//     (a " (deleted)" mark, left when the file was replaced, is ignored);
//   - in the same login session: the XDG_SESSION_ID of its environment
//     (/proc/<pid>/environ), set by logind for everything started in a login
//     session. Processes that both lack it (no login session, as in a
//     container or a test run) count as the same session.
// The session id of /proc/<pid>/stat is not used: it is the terminal session,
// which every terminal window and daemon starts anew, so two copies started
// on one desktop would rarely share it.
//
// Registered as the implementation of "ZInstanceChecker". Log tag
// "InstanceCheckerLinux". Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/App/ZInstanceChecker.h"

class ZString;

class ZInstanceCheckerLinux : public ZObject, public ZInstanceChecker {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // ZInstanceChecker: the check against /proc for this process.
    bool isOnlyInstance(ZMutableArray* otherInstances) override;

    // The same check over another process directory (tests lay out their
    // own), for the process with the id selfPid listed there.
    static bool isOnlyInstanceIn(const char* procRoot, int32_t selfPid, ZMutableArray* otherInstances);

    // The effective uid of a status text's "Uid:" line; false without one.
    static bool effectiveUidFromStatus(const std::string& status, uint32_t* uid);
    // The value of XDG_SESSION_ID in a NUL-separated environment block;
    // false when it is not there.
    static bool sessionIdFromEnvironment(const std::string& environment, std::string* session);

    // The file name of the process's executable, or null when it cannot be
    // read.
    static ZRef<ZString> moduleBaseName(int32_t pid);
    // The account name of the uid, or null (logged).
    static ZRef<ZString> userName(uint32_t uid);

protected:
    ZInstanceCheckerLinux() = default;
    ~ZInstanceCheckerLinux() override = default;
};

// ZPowerLogind: the power layer. Every computer-level effect of the system
// actions passes here: logind's suspend, reboot, power-off and session lock
// requests over the system D-Bus, emptying trash folders, and launching a
// program as a user. One process-wide dry-run switch makes it record each
// request instead of carrying it out (tests turn it on; it is off by
// default).
//
// Recorded requests are dictionaries with string keys:
//   "action": "SuspendWithFlags", "RebootWithFlags", "PowerOffWithFlags",
//             "LockSession", "TerminateSession", "emptyTrash" or "launch";
//   "flags": the logind flags (a number) of the power requests;
//   "session": the logind session name of "LockSession" and
//             "TerminateSession";
//   "folders": the trash folders (strings) of "emptyTrash";
//   "arguments", "environment": string arrays, and "uid", "gid": numbers,
//             of "launch".
//
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
struct ZSpawnRequest;

// logind's flag that makes a root caller respect block inhibitors too.
inline constexpr uint64_t kZLogindRootCheckInhibitors = 1;

// A trash folder: a base folder that may be reached through links (a home,
// a mount point) and the folder's own components below it, none of which is
// ever followed when it is a link.
struct ZTrashFolder {
    std::string base;
    std::vector<std::string> components;
    // Its owner; a folder that belongs to anybody else is left alone.
    uid_t owner = 0;

    std::string path() const;
};

class ZPowerLogind : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZPowerLogind> create();

    static void setDryRun(bool isDryRun);
    static bool isDryRun();
    // A copy of the requests recorded so far, oldest first.
    static ZRef<ZArray> recordedRequests();
    static void clearRecordedRequests();

    void* conformsTo(ZClassName name) override;

    // Suspends now, inhibitors or not.
    ZResult suspend();
    // checkInhibitors: programs holding a block inhibitor keep the computer
    // from restarting or powering off.
    ZResult reboot(bool checkInhibitors);
    ZResult powerOff(bool checkInhibitors);
    // Asks logind to lock the session with that name.
    ZResult lockSession(const std::string& sessionName);
    // Asks logind to end the session with that name (its user is logged
    // off); answers once logind has taken the request.
    ZResult terminateSession(const std::string& sessionName);
    // Empties every folder (see emptyTrashFolder); -1 when any fails.
    ZResult emptyTrash(const std::vector<ZTrashFolder>& folders);
    // Starts the program detached (ZUserProcessPosix::spawnDetached).
    ZResult launch(const ZSpawnRequest& request);

    // Removes everything in the trash folder's "files", "info" and
    // "expunged" folders and its "directorysizes" file, following no link.
    // kZOK also when the folder does not exist (nothing to empty);
    // kZErrNoPermission when it is not the owner's; -1 when something could
    // not be removed.
    static ZResult emptyTrashFolder(const ZTrashFolder& folder);

protected:
    ZPowerLogind() = default;
    ~ZPowerLogind() override = default;
};

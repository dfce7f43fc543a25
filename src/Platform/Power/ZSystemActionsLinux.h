// ZSystemActionsLinux: the system actions of this platform, carried out
// through the power layer (ZPowerLogind, with its dry-run switch):
//   sleep: logind suspends at once;
//   restart, shutdown: logind reboots or powers off; safe means block
//     inhibitors held by running programs are respected (and can hold it
//     back), otherwise they are overridden;
//   emptyTrash: the freedesktop trash of the account the process runs as:
//     the home trash and the .Trash-<uid> and .Trash/<uid> folders of the
//     mounted file systems;
//   launch: the program at the path, started as the session's user with the
//     user's environment and the session's DISPLAY; a desktop entry file
//     (".desktop") starts the program of its Exec line; a path that is not
//     an executable file is opened with xdg-open (a document through its
//     file association);
//   lockWorkstation: logind locks the session this process runs in.
// logout does nothing (kZErrNotImplemented).
//
// Registered as the implementation of "ZSystemActions" (priority 1). Log tag
// "SystemActions". Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/System/ZSystemActions.h"

struct ZTrashFolder;

class ZSystemActionsLinux : public ZObject, public ZSystemActions {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // There is no privilege to switch on here: logind's policy decides.
    // Always kZOK.
    static ZResult enableShutdownPrivilege();
    // The trash folders of the user: the home trash below dataHome (the
    // XDG data folder) and those of the mount points listed in mountsText
    // (the text of /proc/self/mounts) that exist.
    static std::vector<ZTrashFolder> trashFolders(uid_t uid, const std::string& dataHome,
                                                  const std::string& mountsText);
    // The argument vector launch starts for a path: the program itself for
    // a name or an executable file, the Exec line of a desktop entry file
    // (empty when it has none), else xdg-open with the path (never read as
    // one of its options).
    static std::vector<std::string> launchArguments(const std::string& programPath);

    void* conformsTo(ZClassName name) override;

    ZResult sleep() override;
    ZResult restart(bool safe) override;
    ZResult shutdown(bool safe) override;
    ZResult logout() override;
    ZResult emptyTrash() override;
    ZResult launch(const ZString* programPath, const ZString* sessionID) override;
    ZResult lockWorkstation() override;

    // The body of launch.
    ZResult launchAsSessionUser(const ZString* programPath, const ZString* sessionID);

protected:
    ZSystemActionsLinux() = default;
    ~ZSystemActionsLinux() override = default;
};

// ZControlPanelLinux: runs a command of the system's control panel (such as
// the page of the remote-desktop settings) and waits until it returns. This
// system has no such control panel: the command is logged as the one that
// would run (tag "ControlPanel", level 2) and nothing runs, so no outside
// text ever reaches a shell here.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZResult.h"

class ZString;

class ZControlPanelLinux {
public:
    static constexpr const char* kLogTag = "ControlPanel";

    // kZErrNotImplemented after logging the command (kZErrInvalidArguments
    // for none): there is nothing to run it with.
    static ZResult runAndWait(const ZString* command);
};

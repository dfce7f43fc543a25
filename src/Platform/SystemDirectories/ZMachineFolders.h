// Where the machine-wide folders of the programs are: the registry's machine
// hives, the updater's private folder, the service manager's unit and
// records. They sit where their absolute paths say, unless the environment
// variable TELVANE_MACHINE_ROOT names an absolute folder: the same paths are
// then taken inside it, so that a test or a trial run keeps everything in a
// folder of its own. A relative value, or one holding a ".." component, is
// ignored. Any thread; the variable is read at each call.
#pragma once

#include <string>

inline constexpr char kZMachineRootVariable[] = "TELVANE_MACHINE_ROOT";

// The absolute path, moved under the machine root when one is set.
std::string ZMachineFolderPath(const char* absolutePath);

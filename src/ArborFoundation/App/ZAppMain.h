// Running the application object on the main run loop: the host order of
// ZApp.h for a program whose main loop is the main run loop (the service).
// Both run on the program's main thread.
#pragma once

#include "ArborFoundation/Core/ZResult.h"

class ZDictionary;

// Seconds the main run loop runs between two looks at the terminating flag.
inline constexpr double kZAppMainLoopSlice = 0.5;

// Launches the shared application with the options (may be null). Unless the
// launch answers a negative result, runs the main run loop in slices of
// kZAppMainLoopSlice until the application is terminating, then calls
// appWillTerminate. Answers the launch result; kZErrNotImplemented when no
// application is registered. When the main run loop cannot be made or fails,
// the application is told to terminate and the run ends as usual.
ZResult ZAppRunWithMainRunLoop(ZDictionary* options);

// The service program's run: gives argc and argv to the shared command line,
// applies its logging options to the shared logger (stopping at
// kZCommandLineServiceInstall), runs the application with ZAppRunWithMainRunLoop,
// then shuts the class registry down and releases the main run loop. Answers
// the exit code: the launch's negative result, else 0.
int ZAppMain(int argc, const char* const* argv, ZDictionary* options);

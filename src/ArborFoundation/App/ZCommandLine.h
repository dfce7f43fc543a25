// ZCommandLine: the process arguments, kept once at start-up by the host, and
// the logging options that configure a logger from them:
//
//   --zloglevel=LEVEL            a new standard-error output at the level (at
//                                debug also showing the thread id and tag)
//   --zlogfile=LEVEL,FILE        a further output appending to the file
//   --zlog:stderr=LEVEL          a new standard-error output at the level
//   --zlog:stdout=LEVEL          a new standard-output output at the level
//   --zlog:mutemodule=TAG        entries with the tag are dropped
//
// LEVEL is "none", "warn", "info" or "debug" (0 to 3). An empty value counts as
// none ("--zlog:mutemodule=" is the option without a value). Malformed options print
// a message on the debug output and are otherwise ignored; they never stop the
// program. Only the service applies them (configureLogging from its main,
// stopping at kZCommandLineServiceInstall); the agent keeps the arguments
// only.
//
// Threads: filled once before other threads start, only read afterwards.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZLogger;
class ZMutableArray;
class ZString;

// The service's install command: arguments after it are meant for the
// installed service, not for the installing program's own logger.
extern const char kZCommandLineServiceInstall[];

class ZCommandLine : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The shared command line, from the class registry; null after the
    // registry has shut down.
    static ZRef<ZCommandLine> sharedInstance();
    // The registry's creator: an empty command line with count 0.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Empties the argument list; when argc > 0, argv[0] becomes the
    // executable path and argv[1] to argv[argc - 1] are appended in order,
    // decoded as UTF-8 (bytes that are not UTF-8 are taken one character
    // each, so no argument is lost). Null entries are skipped. kZOK.
    ZResult setArguments(int argc, const char* const* argv);
    // The argument list itself (not a copy), without the executable.
    ZRef<ZMutableArray> arguments();
    // The executable path; empty before setArguments.
    ZRef<ZString> executablePath();

    // Applies every argument in order with applyLoggingOption, stopping
    // before the first one equal to stopAt when stopAt is given. True when at
    // least one argument was a logging option, well-formed or not.
    bool configureLogging(ZLogger* logger, const ZString* stopAt);
    // True when the argument is one of the logging options (malformed ones
    // included); a well-formed one is applied to the logger (when given).
    static bool applyLoggingOption(const ZString* argument, ZLogger* logger);
    // "none" 0, "warn" 1, "info" 2, "debug" 3 (exact text); kZErrFail for any
    // other word or none, leaving level untouched.
    static ZResult parseLogLevel(const ZString* word, int32_t* level);

protected:
    ZCommandLine();
    ~ZCommandLine() override;

private:
    ZRef<ZString> m_executablePath;
    ZRef<ZMutableArray> m_arguments;
};

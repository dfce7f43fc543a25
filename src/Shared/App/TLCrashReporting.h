// TLCrashReporting: what the service and the agent do about crashes at
// start-up, around ZCrashHandler. install gives the handler the report
// callback (appendLog: "\nLog:\n" and the lines of the logger's in-memory
// log) and installs it over the folder "CrashReports" inside the program's
// private log folder; a fatal signal then leaves a report file there (0600,
// in a 0700 folder of the program's user). Posting needs allocation, locks
// and the network, none of which a signal handler may use: sendLeftoverReports
// posts what earlier crashes left in that folder, at the next start, on a
// thread of its own, so that an unreachable server delays nothing; finish
// waits for that thread (before the program shuts its class registry down).
//
// The collection server's address is a setting: the environment variable
// TELVANE_CRASH_REPORT_URL (an http or https address), else
// kDefaultReportAddress. Anything else there sends nothing and keeps the
// reports.
//
// Threads: install, sendLeftoverReports and finish on the main thread.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZResult.h"

class ZCrashText;

class TLCrashReporting {
public:
    static constexpr const char* kReportAddressVariable = "TELVANE_CRASH_REPORT_URL";
    static constexpr const char* kDefaultReportAddress = "https://crash.telvane.com/epic-fail";
    static constexpr const char* kFolderName = "CrashReports";

    // Sets the report callback and installs the handler over
    // "<logsFolder>/CrashReports". Logs the folder, or why there is none.
    static ZResult install(const std::string& logsFolder);
    // The report callback. Async-signal-safe.
    static void appendLog(ZCrashText& report);

    static std::string reportAddress();
    // Starts posting the reports left in the folder install was given
    // (nothing when install failed, or while an earlier post still runs).
    static void sendLeftoverReports();
    // Waits until the posting thread ended.
    static void finish();
};

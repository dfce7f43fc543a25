// ServicePosix: the service program's entry and command line. main plays
// three roles chosen by the arguments (the first argument equal to a command
// chooses it; earlier ones are skipped for the choice):
//   --service:install, :uninstall, :start, :stop, :query  manage the service
//       through ZServiceManager (time limits: none, 30 s, 30 s, 120 s, none;
//       TELVANE_SERVICE_TIME_LIMIT_SCALE, a number between 0 and 1, scales
//       them down);
//   --service  run as the service: READY=1 to the service manager
//       (NOTIFY_SOCKET) once running, the application launched with
//       kZAppIsServiceKey, SIGTERM stops it (STOPPING=1, then the
//       application terminates); without NOTIFY_SOCKET there is no service
//       manager to run under: an error goes to syslog and the exit code is 0;
//   --service:supervise  the supervisor of the installed service
//       (ZServiceManagerSupervisor);
//   anything else: console mode, the application without options until
//       SIGINT or SIGHUP; the exit code is then -1.
//
// Logging options (ZCommandLine) before --service:install apply to this
// process; those after it go to the installed command line. When none was
// applied, the log goes to "Warden.log" (as the service) or
// "WardenManager.log" in the folder "Logs" beside the program: the folder
// 0700, the files 0600.
//
// Before anything else, main installs the crash handler (TLCrashReporting):
// a fatal signal leaves a report in "Logs/CrashReports"; a run as the
// service or in a console posts what earlier crashes left there.
//
// The exit code is the command's result (0 or negative, as a process exit
// status its low 8 bits).
#pragma once

#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"

class ServicePosix {
public:
    static constexpr const char* kServiceName = "TelvaneWarden";
    static constexpr const char* kServiceDisplayName = "Telvane Agent Service";
    static constexpr const char* kServiceDescription = "Allows Telvane and Telvane Atrium to connect to this computer";
    static constexpr const char* kFirewallGroup = "Telvane Agent Service";
    static constexpr const char* kFirewallTCPRule = "Telvane Agent Service TCP";
    static constexpr const char* kFirewallUDPRule = "Telvane Agent Service UDP";
    // What crash reports say about this program.
    static constexpr const char* kCrashProductName = "Telvane Agent Service Win";
    static constexpr const char* kCrashIdentifier = "com.quorvel.telvaneagentwin";

    static int main(int argc, char** argv);

    // The installed command line: the quoted program path, " --service",
    // then each argument after a space, in double quotes when it holds a
    // space. False for an argument holding a double quote or a control
    // character, which the line could not carry as one argument.
    static bool installCommandLine(const std::string& executable, const std::vector<std::string>& arguments,
                                   std::string& line);

private:
    static ZResult install(const std::vector<std::string>& arguments);
    static ZResult uninstall();
    static ZResult runService();
    static int runConsole();
    static void addFirewallRules(const std::string& executable);
    static void removeFirewallRules(const std::string& executable);
    // The folder "Logs" beside the program, made 0700 when missing; "" unless
    // it is a real folder of this process's user that only it may enter.
    static std::string logsFolder();
    // Adds the rotating log file beside the program.
    static void openLogFile(bool isService);
    // Gives the crash handler this program's identity and installs it, with
    // its reports in the log folder.
    static void installCrashReporting();
};

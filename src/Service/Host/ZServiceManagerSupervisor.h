// ZServiceManagerSupervisor: the service manager client where systemd does
// not run. The service is a record in the machine registry, key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<service name>:
//   Type, Start, ErrorControl (DWORD), ImagePath, DisplayName, ObjectName,
//   Description (string), RestartDelay (DWORD, milliseconds; absent: none),
// and its run-time part, written by the supervisor:
//   State (DWORD, ZServiceState), SupervisorPid (DWORD), SupervisorStart
//   (QWORD, the supervisor's start time in clock ticks after boot, from
//   /proc), ProcessId (DWORD, the service process).
// A record without its ImagePath string or its numbers, or with numbers out
// of range, is damaged: every operation that meets it logs it and answers -1.
//
// Starting runs a detached supervisor (the program again, with
// kZServiceSuperviseArgument, in a session of its own). The supervisor runs
// the service's command line with NOTIFY_SOCKET naming a datagram socket of
// its own: READY=1 from the service process makes the state RUNNING,
// STOPPING=1 STOP_PENDING. SIGTERM to the supervisor stops the service
// (SIGTERM, then the state is STOPPED once it has exited). A service that
// exits with a failure (non-zero, or by a signal) is started again after
// RestartDelay; one that exits with 0 stays stopped.
//
// Before any signal, the supervisor's pid is opened as a pidfd and its start
// time compared with the record's, so that a pid the system has since given
// to another process is never signalled.
#pragma once

#include <string>
#include <vector>

#include "Service/Host/ZServiceManager.h"

// The argument that makes the program the supervisor of its service.
inline constexpr char kZServiceSuperviseArgument[] = "--service:supervise";

class ZServiceManagerSupervisor : public ZServiceManager {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZServiceManager> create(const ZString* serviceName, const ZString* displayName);

    void* conformsTo(ZClassName name) override;

    ZResult createService(bool autoStart, const ZString* commandLine) override;
    ZResult startService(double timeoutSeconds) override;
    ZResult stopService(double timeoutSeconds) override;
    ZResult deleteService(double timeoutSeconds) override;
    ZResult printConfiguration() override;
    ZResult setDescription(const ZString* text) override;
    ZResult setRestartOnFailure(double delaySeconds) override;
    ZResult setStartType(ZServiceStartType type) override;

    // The supervisor's run (the process started with
    // kZServiceSuperviseArgument): until the service has stopped. kZOK, the
    // record's failure, or kZErrServiceAlreadyRunning when a live supervisor
    // is recorded.
    ZResult runSupervisor();

    // Splits a command line at spaces outside double quotes, dropping the
    // quotes; false for an unbalanced quote or no words.
    static bool splitCommandLine(const std::string& line, std::vector<std::string>& words);
    // The registry path of the service's record.
    std::string recordPath() const;

protected:
    ZServiceManagerSupervisor(const ZString* serviceName, const ZString* displayName);
    ~ZServiceManagerSupervisor() override;

private:
    struct Record;
    // kZErrServiceDoesNotExist without a record, -1 (logged) for a damaged one.
    ZResult readRecord(Record& record) const;
    // Writes the run-time part, when the record still exists.
    void writeRunTime(uint32_t state, uint32_t supervisorPid, uint64_t supervisorStart, uint32_t processId);
    ZResult setRecordValue(const char* name, MObject* value);
    // A pidfd of the recorded supervisor when it is alive and still the same
    // process, else -1 (the caller closes it).
    static int openSupervisor(const Record& record);
    // Starts the detached supervisor; its pidfd, or -1.
    int spawnSupervisor();
};

// ZServiceManager: the client of the system's service manager, bound to one
// service name; the management commands of the service program install,
// remove, start, stop and describe the service through it. Every step logs
// (level 3) under the back end's tag and returns a result code:
// kZErrServiceExists (-550), kZErrServiceDoesNotExist (-552),
// kZErrServiceAlreadyRunning (-553), kZErrTimeout (-2) for a wait that ran
// out, -1 for anything else (a damaged record included).
//
// Two back ends, chosen by managerForService:
// - ZServiceManagerSystemd where systemd runs (a unit file and systemctl),
//   also whenever kZServiceManagerDryRunVariable is "1": the unit is written,
//   and each systemctl call is only logged and answered as done; and
//   whenever kZServiceManagerVariable is "systemd": the calls go to the
//   systemctl on PATH even where systemd is not running;
// - ZServiceManagerSupervisor elsewhere (a service record in the machine
//   registry and a detached supervisor process).
//
// Used from the main thread of one management command; no locks.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

// Set to "1", the service manager is systemd and no systemctl call is made.
inline constexpr char kZServiceManagerDryRunVariable[] = "TELVANE_SYSTEMD_DRY_RUN";

// Set to "systemd", the service manager is systemd wherever the program runs.
inline constexpr char kZServiceManagerVariable[] = "TELVANE_SERVICE_MANAGER";

// The service states, with the numbers the service control manager gives them.
enum ZServiceState : uint32_t {
    kZServiceStopped = 1,
    kZServiceStartPending = 2,
    kZServiceStopPending = 3,
    kZServiceRunning = 4,
};

// The start types a service is installed with.
enum ZServiceStartType : uint32_t {
    kZServiceStartAutomatic = 2,
    kZServiceStartOnDemand = 3,
    kZServiceStartDisabled = 4,
};

class ZServiceManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new client of the back end that fits this system; nothing is opened
    // yet. A null display name means the service name.
    static ZRef<ZServiceManager> managerForService(const ZString* serviceName, const ZString* displayName);

    void* conformsTo(ZClassName name) override;

    // Installs the service with the command line (the program's quoted path
    // and its arguments), starting with the system when autoStart.
    virtual ZResult createService(bool autoStart, const ZString* commandLine) = 0;
    // Starts the service and waits up to the seconds until it runs.
    virtual ZResult startService(double timeoutSeconds) = 0;
    // Stops the service and waits up to the seconds until it has stopped.
    virtual ZResult stopService(double timeoutSeconds) = 0;
    // Removes the service, stopping it first (up to the seconds) when they
    // are above 0; a failed stop does not prevent the removal.
    virtual ZResult deleteService(double timeoutSeconds) = 0;
    // Logs the installed configuration.
    virtual ZResult printConfiguration() = 0;
    virtual ZResult setDescription(const ZString* text) = 0;
    // The service is started again this long after it ended by a failure.
    virtual ZResult setRestartOnFailure(double delaySeconds) = 0;
    virtual ZResult setStartType(ZServiceStartType type) = 0;

    const ZString* serviceName() const { return m_serviceName.get(); }
    // The display name, or the service name when none was given.
    const ZString* displayName() const;

protected:
    ZServiceManager(const ZString* serviceName, const ZString* displayName);
    ~ZServiceManager() override;

private:
    ZRef<ZString> m_serviceName;
    ZRef<ZString> m_displayName;  // may be null
};

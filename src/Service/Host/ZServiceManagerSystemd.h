// ZServiceManagerSystemd: the service manager client where systemd runs.
// Installing writes the unit "<service name>.service" in /etc/systemd/system
// (under the machine root, ZMachineFolders.h): Type=notify, so the service
// reports READY=1 and STOPPING=1 itself; the command line as ExecStart (its
// "%" and "$" escaped for systemd, control characters refused); after
// setRestartOnFailure, Restart=on-failure with RestartSec; with automatic
// start, WantedBy=multi-user.target and an enable. The rest is systemctl:
// daemon-reload, enable, disable, is-active, start, stop; systemctl is the
// one found on PATH.
//
// Start and stop honour their time limits: systemctl waits until systemd
// has started or stopped the unit, and a call still waiting when the limit
// passes is ended (its process group killed; the job stays with systemd)
// and the operation answers kZErrTimeout. Calls without a limit (reload,
// enable, disable) wait until systemctl ends.
//
// In dry run the unit is written all the same, and each systemctl call is
// logged ("dry run: systemctl ...") and answered as done, is-active as
// "inactive": nothing reaches the system's manager.
#pragma once

#include <string>
#include <vector>

#include "Service/Host/ZServiceManager.h"

class ZServiceManagerSystemd : public ZServiceManager {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZServiceManager> create(const ZString* serviceName, const ZString* displayName, bool isDryRun);

    void* conformsTo(ZClassName name) override;

    ZResult createService(bool autoStart, const ZString* commandLine) override;
    ZResult startService(double timeoutSeconds) override;
    ZResult stopService(double timeoutSeconds) override;
    ZResult deleteService(double timeoutSeconds) override;
    ZResult printConfiguration() override;
    ZResult setDescription(const ZString* text) override;
    ZResult setRestartOnFailure(double delaySeconds) override;
    ZResult setStartType(ZServiceStartType type) override;

    // The unit file's path.
    std::string unitPath() const;
    // The command line as ExecStart takes it: "%" doubled, "$" doubled;
    // false for a line holding a control character (it could end the line
    // and add settings of its own).
    static bool execStartText(const std::string& commandLine, std::string& text);

protected:
    ZServiceManagerSystemd(const ZString* serviceName, const ZString* displayName, bool isDryRun);
    ~ZServiceManagerSystemd() override;

private:
    // What the unit says, as this class writes it.
    struct Unit {
        std::string description;
        std::string execStart;  // already escaped
        int64_t restartMilliseconds = -1;  // -1: no restart
        bool isWanted = false;             // started with the system
    };
    // kZErrServiceDoesNotExist without a unit; -1 for a unit not of our form.
    ZResult readUnit(Unit& unit) const;
    // Writes the unit whole (new file renamed over the old), then reloads.
    ZResult writeUnit(const Unit& unit);
    // What systemctl answers for a call ended at its deadline.
    static constexpr int kTimedOut = -2;
    // Runs systemctl with the arguments until the deadline (monotonic
    // seconds; below 0: none), its standard output into the text when given;
    // its exit code, -1 when it could not run or ended by a signal, or
    // kTimedOut.
    int systemctl(const std::vector<std::string>& arguments, double deadline = -1, std::string* output = nullptr);
    // The unit's state as systemctl is-active names it ("active",
    // "inactive", "activating", "deactivating", "failed"...); empty when the
    // deadline passed first.
    std::string activeState(double deadline);
    std::string unitName() const;

    const bool m_isDryRun;
};

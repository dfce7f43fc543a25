// TLWardenUpdater: keeps the list of local remote-access services (VNC,
// Remote Desktop, SSH; TLWardenDesc) and finds out which of them answer on
// 127.0.0.1. Each scan probes every listed port with the probe of its type
// ("vnc": an RFB greeting, "ssh": an SSH identification string, "rdp": an
// accepted connection), marks each service online or offline by its own
// type and port, tells the finished observers (updater, services) and scans
// again after the interval when found when something answered, else after
// the interval when nothing found.
//
// An answering SSH server marks its "ssh" entries online like the other
// types: the scan probes them so that the gateway and the agents can offer
// what really answers.
//
// Ports outside 1..65535 get no probe (logged) and stay offline. A list
// without services is still reported, at once and at every rescan.
//
// Main thread only: the scanner probes on its own thread and hands its end
// to the main run loop; a scan ended or replaced by stop or a newer scan is
// never reported. Log tag "TLASvcUpdater".
#pragma once

#include <cstdint>
#include <functional>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZArray;
class ZNetScannerPort;
class ZNetScannerServer;
class ZSelector;
class ZTimer;

class TLWardenUpdater : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The cloud agent's rescan intervals (seconds).
    static constexpr double kIntervalWhenFound = 180.0;
    static constexpr double kIntervalWhenNothingFound = 30.0;

    // Null services: the defaults, "vnc" on 5900 and "rdp" on 3389, offline.
    static ZRef<TLWardenUpdater> create(const ZArray* services, double intervalWhenFound,
                                        double intervalWhenNothingFound);

    void* conformsTo(ZClassName name) override;

    // Scans the list; an empty one is reported as finished at once.
    void start();
    // Ends the scan in progress (no report follows) and the rescan timer.
    void stop();
    // Takes the new list (null allowed), stops and starts again; an empty
    // list is reported at once and the rescan timer armed.
    void setServices(const ZArray* services);
    // A new scan in place of the last one; an empty list is reported.
    void scan();

    // The list with the online states of the last scan; may be null.
    ZArray* services() const { return m_services.get(); }
    // Set when a scan has finished, cleared when one starts.
    bool isFinished() const { return m_isFinished; }

    // (updater, services) after every finished scan and for an empty list.
    ZCallbackList finishedObservers;

    // Tests: schedules the rescan (performed once with no argument) after
    // the delay, in place of a timer; null restores the timer. A rescan
    // scheduled before stop or before a newer one is ignored when performed.
    using TimerScheduler = std::function<void(ZRef<ZSelector>, double)>;
    void setTimerSchedulerForTesting(TimerScheduler scheduler) { m_timerScheduler = std::move(scheduler); }

protected:
    TLWardenUpdater(const ZArray* services, double intervalWhenFound, double intervalWhenNothingFound);
    ~TLWardenUpdater() override;

private:
    // The scanner's end, on its thread: handed to the main run loop.
    void scannerFinished(int64_t generation);
    // The end of the scan of that generation: merges the probes' answers,
    // tells the observers and arms the rescan.
    void didFinishScan(int64_t generation);
    void postDidFinishScan();
    // The list with every service offline, then online where a probe of its
    // type found its port; true when any is online.
    bool mergeProbes();
    void armRescanTimer(double seconds);
    void rescanTimerFired(int64_t generation);
    void cancelRescanTimer();

    ZRef<ZArray> m_services;  // TLWardenDesc; may be null
    const double m_intervalWhenFound;
    const double m_intervalWhenNothingFound;
    ZRef<ZTimer> m_rescanTimer;
    ZRef<ZNetScannerPort> m_scanner;   // the running or last scan
    ZRef<ZNetScannerServer> m_target;  // 127.0.0.1 with one probe per service
    bool m_isFinished = false;
    // Raised by every scan and stop: a scan end of an older one is dropped.
    int64_t m_scanGeneration = 0;
    // Raised by every arming and stop: an older rescan is dropped.
    int64_t m_timerGeneration = 0;
    TimerScheduler m_timerScheduler;
};

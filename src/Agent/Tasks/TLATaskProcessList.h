// TLATaskProcessList (tag "processList"): lists every process of the
// computer with its figures, owner, command line and icon, on the thread
// "TLATaskProcessList", and reports one finished result:
//   {"status": 0, "processes": [entry, ...]} or {"status": negative code}.
// An entry: "name", "pid", "starttime" (seconds since 2001-01-01 UTC),
// "nhandles" (open descriptors), "nthreads", "kDictKeyCpuUsageValue" (user
// plus system time in 100 ns units), "cpu%" (that time over the total of
// every process and the idle time: a fraction), and where they can be had
// "user", "cmd" and "icon" (PNG). Entries are ordered by processor time,
// largest first; among equal times the process met later comes first.
// Process 0 does not exist here; the idle time of every processor stands for
// it in the total. A cancelled listing reports nothing.
//
// The listing holds the task lock from start to end; cancel takes it too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Shared/Tasks/TLATask.h"

struct ZProcessRecord;
struct ZProcessTotals;
class ZMutableArray;

class TLATaskProcessList : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // Where the process table is read; "/proc" unless a test changes it.
    void setProcRoot(const std::string& procRoot);

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;

    // The listing: kZOK with the entries, kZErrCancelled when the thread was
    // cancelled, or the failure to read the process table.
    ZResult listProcesses(ZRef<ZMutableArray>& processes);

    // The order of the entries: indexes into the values (processor times in
    // the order the processes were met), largest first, later first among
    // equals.
    static std::vector<size_t> orderByTime(const std::vector<uint64_t>& times);
    // Clock ticks in 100 ns units (overflow-safe).
    static uint64_t hundredNanoseconds(uint64_t ticks, uint64_t ticksPerSecond);

protected:
    TLATaskProcessList() = default;
    ~TLATaskProcessList() override;

private:
    void run();
    // The user name of the uid, cached; "" when it has none.
    std::string userName(uid_t uid);

    std::string m_procRoot = "/proc";         // under m_lock
    std::map<uid_t, std::string> m_userNames;  // under m_lock; lives with the task
};

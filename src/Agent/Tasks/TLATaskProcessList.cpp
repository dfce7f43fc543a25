#include "Agent/Tasks/TLATaskProcessList.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/System/ZFileIconExtractor.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Process/ZProcessSnapshotLinux.h"

Z_DEFINE_CLASS_NAME(TLATaskProcessList);
Z_REGISTER_IMPLEMENTATION(TLATaskProcessList, TLATask, &TLATaskProcessList::create, 1);

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
constexpr const char* kListingTag = "ZCPUReportLinux";
// Seconds from 1970-01-01 to 2001-01-01 (UTC).
constexpr double kReferenceDateOffset = 978307200.0;

ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }

ZRef<ZString> textOf(const std::string& bytes) {
    return ZString::stringWithBytes(bytes.data(), bytes.size(), kZStringEncodingUTF8);
}

}  // namespace

ZRef<ZObject> TLATaskProcessList::create() { return ZRef<ZObject>(new TLATaskProcessList); }

TLATaskProcessList::~TLATaskProcessList() = default;

void TLATaskProcessList::setProcRoot(const std::string& procRoot) {
    Lock lock(m_lock);
    m_procRoot = procRoot;
}

void* TLATaskProcessList::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskProcessList, TLATask>(this, name);
}

ZRef<ZString> TLATaskProcessList::tag() { return K("processList"); }

void TLATaskProcessList::startWithParams(ZDictionary* params, double timeout) {
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskProcessList",
                      ZSelector::createWithMethod(this, &TLATaskProcessList::run));
}

void TLATaskProcessList::cancel() {
    // Waits for a listing under way: it still reports.
    Lock lock(m_lock);
    cancelWorker();
}

void TLATaskProcessList::run() {
    ZRef<ZMutableArray> processes;
    ZResult listed = listProcesses(processes);
    if (listed == kZErrCancelled)
        return;
    ZRef<ZMutableDictionary> result = resultWithStatus(listed.failed() ? listed.code() : 0);
    if (listed.ok())
        (void)result->setObjectForKey(processes.get(), K("processes").get());  // fails only when memory is short
    notifyProgress(result.get(), /*finished=*/true);
}

std::vector<size_t> TLATaskProcessList::orderByTime(const std::vector<uint64_t>& times) {
    std::vector<size_t> order(times.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&times](size_t a, size_t b) {
        return times[a] != times[b] ? times[a] > times[b] : a > b;
    });
    return order;
}

uint64_t TLATaskProcessList::hundredNanoseconds(uint64_t ticks, uint64_t ticksPerSecond) {
    constexpr uint64_t kPerSecond = 10'000'000;
    if (ticksPerSecond == 0)
        return 0;
    // Whole seconds and the rest apart, so that no product overflows.
    return ticks / ticksPerSecond * kPerSecond + ticks % ticksPerSecond * kPerSecond / ticksPerSecond;
}

std::string TLATaskProcessList::userName(uid_t uid) {
    auto cached = m_userNames.find(uid);
    if (cached != m_userNames.end())
        return cached->second;
    std::string name;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    else
        ZLog(kListingTag, this, kZLogDebug, "cannot get user name for uid %u.", static_cast<uint32_t>(uid));
    m_userNames[uid] = name;
    return name;
}

ZResult TLATaskProcessList::listProcesses(ZRef<ZMutableArray>& processes) {
    Lock lock(m_lock);
    std::vector<ZProcessRecord> records;
    ZProcessTotals totals;
    ZResult read = ZProcessSnapshotLinux::read(m_procRoot, records, totals,
                                               [] { return ZThread::isCurrentThreadCancelled(); });
    if (read.failed()) {
        ZLog(kListingTag, this, kZLogWarn, "system info querying failed with 0x%x.", static_cast<uint32_t>(-read.code()));
        return read;
    }
    ZRef<ZFileIconExtractor> icons = ZFileIconExtractor::create();

    // The idle time of every processor stands for the idle process.
    uint64_t total = hundredNanoseconds(totals.idleTicks, totals.ticksPerSecond);
    std::vector<uint64_t> times;
    std::vector<ZRef<ZMutableDictionary>> entries;
    times.reserve(records.size());
    entries.reserve(records.size());
    for (const ZProcessRecord& record : records) {
        const uint64_t time =
            hundredNanoseconds(record.stat.userTicks + record.stat.systemTicks, totals.ticksPerSecond);
        total += time;
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        if (!entry)
            return kZErrFail;
        ZRef<ZString> name = textOf(record.stat.name);
        const double startTime = static_cast<double>(totals.bootTime) - kReferenceDateOffset +
                                 static_cast<double>(record.stat.startTicks) /
                                     static_cast<double>(totals.ticksPerSecond);
        // Setting fails only when memory is short; the entry then lacks the key.
        (void)entry->setObjectForKey(name ? name.get() : ZString::string().get(), K("name").get());
        (void)entry->setObjectForKey(ZNumber::numberWithUnsignedLongLong(static_cast<uint64_t>(record.pid)).get(),
                                     K("pid").get());
        (void)entry->setObjectForKey(ZNumber::numberWithDouble(startTime).get(), K("starttime").get());
        (void)entry->setObjectForKey(ZNumber::numberWithUnsignedInt(record.descriptorCount).get(), K("nhandles").get());
        (void)entry->setObjectForKey(ZNumber::numberWithUnsignedInt(record.stat.threadCount).get(),
                                     K("nthreads").get());
        (void)entry->setObjectForKey(ZNumber::numberWithUnsignedLongLong(time).get(),
                                     K("kDictKeyCpuUsageValue").get());
        if (record.hasUID) {
            std::string user = userName(record.uid);
            if (!user.empty())
                (void)entry->setOrRemoveObjectForKey(textOf(user).get(), K("user").get());
        }
        if (record.hasCommandLine)
            (void)entry->setOrRemoveObjectForKey(textOf(record.commandLine).get(), K("cmd").get());
        if (icons && !record.executablePath.empty()) {
            ZRef<ZString> path = textOf(record.executablePath);
            ZRef<ZData> icon = path ? icons->iconForPath(nullptr, path.get()) : nullptr;
            (void)entry->setOrRemoveObjectForKey(icon.get(), K("icon").get());
        }
        times.push_back(time);
        entries.push_back(std::move(entry));
    }
    if (ZThread::isCurrentThreadCancelled())
        return kZErrCancelled;

    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return kZErrFail;
    for (size_t index : orderByTime(times)) {
        const double share = total ? static_cast<double>(times[index]) / static_cast<double>(total) : 0.0;
        // Fails only when memory is short.
        (void)entries[index]->setObjectForKey(ZNumber::numberWithDouble(share).get(), K("cpu%").get());
        (void)list->addObject(entries[index].get());
    }
    processes = list;
    return kZOK;
}

#include "Service/Host/TLWardenUpdater.h"

#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZTimer.h"
#include "ArborModules/NetScanner/ZNetScannerPort.h"
#include "ArborModules/NetScanner/ZNetScannerServer.h"
#include "ArborModules/NetScanner/ZNetScannerService.h"

Z_DEFINE_CLASS_NAME(TLWardenUpdater);

namespace {
constexpr const char* kLogTag = "TLASvcUpdater";
constexpr int32_t kDefaultVNCPort = 5900;
constexpr int32_t kDefaultRDPPort = 3389;

ZRef<ZString> K(const char* text) { return ZString::constant(text); }

bool isType(const TLWardenDesc* service, const char* type) {
    return service->serviceType() && service->serviceType()->isEqual(K(type).get());
}

// The probe kind for the service's type; -1 for a type that gets none.
int32_t probeKindFor(const TLWardenDesc* service) {
    if (isType(service, "vnc"))
        return ZNetScannerService::kKindRFB;
    if (isType(service, "rdp"))
        return ZNetScannerService::kKindRDP;
    if (isType(service, "ssh"))
        return ZNetScannerService::kKindSSH;
    return -1;
}

bool hasEntries(const ZArray* services) { return services && services->count() > 0; }
}  // namespace

ZRef<TLWardenUpdater> TLWardenUpdater::create(const ZArray* services, double intervalWhenFound,
                                              double intervalWhenNothingFound) {
    ZRef<TLWardenUpdater> updater(new TLWardenUpdater(services, intervalWhenFound, intervalWhenNothingFound));
    if (!services) {
        ZLog(kLogTag, updater.get(), kZLogInfo, "Adding default VNC service at %d", kDefaultVNCPort);
        ZRef<TLWardenDesc> vnc = TLWardenDesc::create(K("vnc").get(), kDefaultVNCPort, /*isOnline=*/false);
        ZRef<TLWardenDesc> rdp = TLWardenDesc::create(K("rdp").get(), kDefaultRDPPort, /*isOnline=*/false);
        updater->m_services = vnc && rdp ? ZArray::arrayWithObjects({vnc.get(), rdp.get()}) : nullptr;
        if (!updater->m_services)
            return nullptr;
    }
    return updater;
}

TLWardenUpdater::TLWardenUpdater(const ZArray* services, double intervalWhenFound, double intervalWhenNothingFound)
    : m_services(const_cast<ZArray*>(services)),
      m_intervalWhenFound(intervalWhenFound),
      m_intervalWhenNothingFound(intervalWhenNothingFound) {}

TLWardenUpdater::~TLWardenUpdater() {
    if (m_scanner) {
        m_scanner->finishedObservers.removeCallbacksForTarget(this);
        m_scanner->stop();
    }
    if (m_rescanTimer)
        m_rescanTimer->invalidate();
}

void* TLWardenUpdater::conformsTo(ZClassName name) { return ZConformsToChain<TLWardenUpdater, ZObject>(this, name); }

void TLWardenUpdater::start() {
    if (hasEntries(m_services.get())) {
        ZLog(kLogTag, this, kZLogInfo, "starting");
        scan();
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "don't have services to scan, telling we're finished");
    postDidFinishScan();
}

void TLWardenUpdater::stop() {
    ++m_scanGeneration;
    if (m_scanner) {
        m_scanner->finishedObservers.removeCallbacksForTarget(this);
        m_scanner->stop();
        m_scanner = nullptr;
    }
    cancelRescanTimer();
    m_target = nullptr;
    // No scan runs any more: the next rescan may start one.
    m_isFinished = true;
    ZLog(kLogTag, this, kZLogDebug, "stopped");
}

void TLWardenUpdater::setServices(const ZArray* services) {
    m_services.reset(const_cast<ZArray*>(services));
    stop();
    if (hasEntries(m_services.get())) {
        start();
        return;
    }
    ZRef<TLWardenUpdater> keep(this);
    finishedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(m_services.get()));
    armRescanTimer(m_intervalWhenNothingFound);
}

void TLWardenUpdater::scan() {
    if (!hasEntries(m_services.get())) {
        postDidFinishScan();
        return;
    }
    // The scan before this one is ended, unreported.
    const int64_t generation = ++m_scanGeneration;
    if (m_scanner) {
        m_scanner->finishedObservers.removeCallbacksForTarget(this);
        m_scanner->stop();
        m_scanner = nullptr;
    }
    m_isFinished = false;
    m_target = ZNetScannerServer::serverWithHost(K("127.0.0.1").get());
    m_scanner = ZNetScannerPort::create();
    if (!m_target || !m_scanner) {
        ZLog(kLogTag, this, kZLogWarn, "no scanner: out of memory");
        m_scanner = nullptr;
        postDidFinishScan();
        return;
    }
    for (uint64_t i = 0; i < m_services->count(); ++i) {
        const TLWardenDesc* service = ZConformsTo<TLWardenDesc>(m_services->objectAtIndexUnretained(i));
        const int32_t kind = service ? probeKindFor(service) : -1;
        if (kind < 0)
            continue;
        const int32_t port = service->servicePort();
        if (port < 1 || port > 65535) {
            ZLog(kLogTag, this, kZLogInfo, "not probing %N: no such port", static_cast<const ZObject*>(service));
            continue;
        }
        if (ZRef<ZNetScannerService> probe = ZNetScannerService::serviceWithType(kind, port, false, 0, 0))
            m_target->addService(probe.get());
    }
    ZRef<ZSelector> finished = ZSelector::createWithMethod(this, &TLWardenUpdater::scannerFinished);
    m_scanner->finishedObservers.add(finished ? finished->bind(generation) : nullptr);
    m_scanner->setServers(ZArray::arrayWithObject(m_target.get()).get());
    const ZResult started = m_scanner->start();
    if (started.failed()) {
        // Reported as a scan that found nothing, so the rescan still comes.
        ZLog(kLogTag, this, kZLogWarn, "scan not started: %d", started.code());
        m_scanner->finishedObservers.removeCallbacksForTarget(this);
        m_scanner = nullptr;
        postDidFinishScan();
    }
}

void TLWardenUpdater::scannerFinished(int64_t generation) {
    ZRef<ZSelector> finish = ZSelector::createWithMethod(this, &TLWardenUpdater::didFinishScan);
    ZRef<ZSelector> bound = finish ? finish->bind(generation) : nullptr;
    const ZResult posted = bound ? ZPerformSelector(bound, nullptr, /*runNowIfOnMainThread=*/false) : ZResult(kZErrFail);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "scan end not handed to the main thread: %d", posted.code());
}

void TLWardenUpdater::postDidFinishScan() {
    ZRef<ZSelector> finish = ZSelector::createWithMethod(this, &TLWardenUpdater::didFinishScan);
    ZRef<ZSelector> bound = finish ? finish->bind(m_scanGeneration) : nullptr;
    const ZResult posted = bound ? ZPerformSelector(bound, nullptr, /*runNowIfOnMainThread=*/false) : ZResult(kZErrFail);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "scan end not posted: %d", posted.code());
}

void TLWardenUpdater::didFinishScan(int64_t generation) {
    if (generation != m_scanGeneration)
        return;  // stopped or replaced since
    ZRef<TLWardenUpdater> keep(this);
    m_isFinished = true;
    const bool isAnyOnline = mergeProbes();
    finishedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(m_services.get()));
    armRescanTimer(isAnyOnline ? m_intervalWhenFound : m_intervalWhenNothingFound);
}

bool TLWardenUpdater::mergeProbes() {
    if (!m_services)
        return false;
    ZRef<ZMutableArray> probes = m_target ? m_target->services() : nullptr;
    const auto isFoundBy = [&](const TLWardenDesc* service) {
        const int32_t kind = probeKindFor(service);
        for (uint64_t i = 0; kind >= 0 && probes && i < probes->count(); ++i) {
            const ZNetScannerService* probe = ZConformsTo<ZNetScannerService>(probes->objectAtIndexUnretained(i));
            if (probe && probe->found() && probe->kind() == kind && probe->port() == service->servicePort())
                return true;
        }
        return false;
    };
    ZRef<ZMutableArray> merged = ZMutableArray::array();
    bool isAnyOnline = false;
    for (uint64_t i = 0; merged && i < m_services->count(); ++i) {
        ZObject* element = m_services->objectAtIndexUnretained(i);
        TLWardenDesc* service = ZConformsTo<TLWardenDesc>(element);
        ZRef<ZObject> entry(element);
        if (service) {
            const bool isOnline = isFoundBy(service);
            entry = TLWardenDesc::create(service->serviceType(), service->servicePort(), isOnline);
            if (isOnline) {
                isAnyOnline = true;
                const int32_t kind = probeKindFor(service);
                const char* name = kind == ZNetScannerService::kKindRFB   ? "RFB"
                                   : kind == ZNetScannerService::kKindRDP ? "RDP"
                                                                          : "SSH";
                ZLog(kLogTag, this, kZLogInfo, "discovered scanned %s on %d", name, static_cast<int>(service->servicePort()));
            }
        }
        if (!entry || merged->addObject(entry.get()).failed())
            merged = nullptr;
    }
    if (!merged) {
        ZLog(kLogTag, this, kZLogWarn, "scan results not kept: out of memory");
        return false;
    }
    m_services = merged;
    return isAnyOnline;
}

void TLWardenUpdater::armRescanTimer(double seconds) {
    cancelRescanTimer();
    const int64_t generation = ++m_timerGeneration;
    ZRef<ZSelector> fire = ZSelector::createWithMethod(this, &TLWardenUpdater::rescanTimerFired);
    ZRef<ZSelector> bound = fire ? fire->bind(generation) : nullptr;
    if (!bound) {
        ZLog(kLogTag, this, kZLogWarn, "no rescan: out of memory");
        return;
    }
    if (m_timerScheduler) {
        m_timerScheduler(bound, seconds);
        return;
    }
    const ZResult armed = ZTimer::timerWithInterval(m_rescanTimer, seconds, bound, /*repeats=*/false, nullptr);
    if (armed.failed())
        ZLog(kLogTag, this, kZLogWarn, "no rescan timer: %d", armed.code());
}

void TLWardenUpdater::cancelRescanTimer() {
    ++m_timerGeneration;
    if (m_rescanTimer) {
        m_rescanTimer->invalidate();
        m_rescanTimer = nullptr;
    }
}

void TLWardenUpdater::rescanTimerFired(int64_t generation) {
    if (generation != m_timerGeneration)
        return;
    m_rescanTimer = nullptr;
    // A scan still running is left alone; its end arms the next rescan.
    if (m_isFinished)
        scan();
}

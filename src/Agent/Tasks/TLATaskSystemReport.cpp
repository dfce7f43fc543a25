#include "Agent/Tasks/TLATaskSystemReport.h"

#include <utility>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/MReport.h"

Z_DEFINE_CLASS_NAME(TLATaskSystemReport);
Z_REGISTER_IMPLEMENTATION(TLATaskSystemReport, TLATask, &TLATaskSystemReport::create, 1);

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

ZRef<ZObject> TLATaskSystemReport::create() { return ZRef<ZObject>(new TLATaskSystemReport); }

TLATaskSystemReport::TLATaskSystemReport() = default;
TLATaskSystemReport::~TLATaskSystemReport() = default;

void* TLATaskSystemReport::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskSystemReport, TLATask>(this, name);
}

ZRef<ZString> TLATaskSystemReport::tag() { return ZString::constant("systemReport"); }

void TLATaskSystemReport::useRegistry(ZRef<ZClassFactory> registry) {
    Lock lock(m_lock);
    m_registry = std::move(registry);
}

void TLATaskSystemReport::startWithParams(ZDictionary* params, double timeout) {
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskSystemReport",
                      ZSelector::createWithMethod(this, &TLATaskSystemReport::run));
}

void TLATaskSystemReport::cancel() { cancelWorker(); }

void TLATaskSystemReport::run() {
    ZRef<ZClassFactory> registry;
    {
        Lock lock(m_lock);
        registry = m_registry ? m_registry : ZClassFactory::shared();
    }
    ZRef<ZMutableDictionary> report = ZMutableDictionary::dictionary();
    // Setting fails only when memory is short; the report then lacks the key.
    (void)report->setObjectForKey(ZNumber::numberWithLongLong(kReportVersion).get(),
                                  ZString::constant("__version__").get());
    bool isFirst = true;
    for (const ZReportArea& area : kZReportTaskAreas) {
        // The first area is always asked; each later one only while the
        // worker is not cancelled.
        if (!isFirst && (ZThread::isCurrentThreadCancelled() || isCancelled()))
            break;
        isFirst = false;
        ZRef<ZObject> object = registry->createInstance(true, area.interface, 0);
        MReport* source = ZConformsTo<MReport>(object);
        if (!source)
            continue;
        if (ZRef<ZObject> value = source->report())
            (void)report->setObjectForKey(value.get(), ZString::constant(area.key).get());
    }
    if (ZThread::isCurrentThreadCancelled() || isCancelled()) {
        ZLog(className(), this, kZLogDebug, "task cancelled");
        return;
    }
    ZRef<ZMutableDictionary> result = resultWithStatus(0);
    (void)result->setObjectForKey(report.get(), ZString::constant("report").get());
    notifyProgress(result.get(), /*finished=*/true);
}

// TLATaskSystemReport (tag "systemReport"): gathers the system inventory on
// the worker "TLATaskSystemReport". Each area of the report (network,
// memory, storage, ...) is made by its interface name through the class
// registry; its answer goes under the area's key, and an area that cannot be
// made or answers nothing is left out. The one result, finished, is
// {"report": {"__version__": 2, areas...}, "status": 0}. Cancel stops the
// walk before the next area; a cancelled task reports nothing, not even the
// areas already gathered. Runs in the program that receives it.
#pragma once

#include "Shared/Tasks/TLATask.h"

class ZClassFactory;

class TLATaskSystemReport : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // The report's format version.
    static constexpr int64_t kReportVersion = 2;

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;

    // Makes the areas from this registry instead of the process's (before
    // the start).
    void useRegistry(ZRef<ZClassFactory> registry);

protected:
    TLATaskSystemReport();
    ~TLATaskSystemReport() override;

private:
    void run();

    ZRef<ZClassFactory> m_registry;  // guarded by m_lock
};

// ZProcessorReportLinux: the processors area of the inventory report. An
// array with one dictionary per central or math processor of the computer
// system, as the inventory lists them: name, level 2 and 3 cache sizes (KB),
// physical and logical core counts, the highest clock in hertz and "uid", the
// digest of the processor's device identifier. Null when the inventory or
// the computer system's name cannot be had.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZMutableArray;
class ZWbemAccessor;

class ZProcessorReportLinux : public ZObject, public ZProcessorReport {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The report from this inventory (null: none).
    static ZRef<ZMutableArray> reportFrom(ZWbemAccessor* inventory);

protected:
    ZProcessorReportLinux() = default;
    ~ZProcessorReportLinux() override = default;
};

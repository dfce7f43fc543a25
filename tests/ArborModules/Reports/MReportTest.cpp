#include "ArborModules/Reports/MReport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// The areas that have an implementation in the programs.
const std::set<std::string> kLanded = {"ZMemoryReport",  "ZProcessorReport", "ZStorageReport", "ZSystemReport",
                                       "ZBatteryReport", "ZFirewallReport",  "ZDefenderReport", "ZUpdatesReport",
                                       "ZPrinterReport"};

TEST(MReportTest, AreasAreCreatedByInterfaceName) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    for (ZClassName name : {ZNetworkReport::kClassName, ZMemoryReport::kClassName, ZStorageReport::kClassName,
                            ZUSBReport::kClassName, ZVideoReport::kClassName, ZProcessorReport::kClassName,
                            ZPrinterReport::kClassName, ZBatteryReport::kClassName, ZSystemReport::kClassName,
                            ZFirewallReport::kClassName, ZDefenderReport::kClassName, ZUpdatesReport::kClassName}) {
        SCOPED_TRACE(name);
        ZRef<ZObject> object = registry->createInstance(true, name);
        EXPECT_EQ(registry->implementationCount(true, name), kLanded.count(name) ? 1 : 0);
        EXPECT_EQ(static_cast<bool>(object), kLanded.count(name) == 1);
        if (object) {
            EXPECT_TRUE(ZConformsTo<MReport>(object));
            EXPECT_TRUE(object->conformsTo(name));
        }
    }
}

TEST(MReportTest, ARunInTheTasksOrderLeavesOutWhatIsMissing) {
    // As the report task runs them: created by name one after another, a
    // missing area or a null result left out.
    ZRef<ZMutableDictionary> report = ZMutableDictionary::dictionary();
    for (const ZReportArea& area : kZReportTaskAreas) {
        ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, area.interface);
        MReport* reporter = ZConformsTo<MReport>(object);
        ZRef<ZObject> result = reporter ? reporter->report() : nullptr;
        if (result) {
            ASSERT_TRUE(report->setObjectForKey(result.get(), ZString::constant(area.key).get()).ok());
        }
    }
    std::set<std::string> keys;
    ZRef<ZArray> all = report->allKeys();
    for (uint64_t i = 0; i < all->count(); ++i)
        keys.insert(ZConformsTo<ZString>(all->objectAtIndexUnretained(i))->UTF8String());
    // The battery and printer areas answer an array even on a machine
    // without batteries or a print server.
    EXPECT_EQ(keys, (std::set<std::string>{"memory", "processor", "storage", "system", "batteries", "printers"}));
}

}  // namespace

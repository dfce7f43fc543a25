#include "ArborModules/Reports/MReport.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
                                       "ZPrinterReport", "ZNetworkReport"};
// Areas that answer only where their source is there.
const std::set<std::string> kLandedWhereSourceIs = {"ZUSBReport", "ZVideoReport"};

TEST(MReportTest, AreasAreCreatedByInterfaceName) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    for (ZClassName name : {ZNetworkReport::kClassName, ZMemoryReport::kClassName, ZStorageReport::kClassName,
                            ZUSBReport::kClassName, ZVideoReport::kClassName, ZProcessorReport::kClassName,
                            ZPrinterReport::kClassName, ZBatteryReport::kClassName, ZSystemReport::kClassName,
                            ZFirewallReport::kClassName, ZDefenderReport::kClassName, ZUpdatesReport::kClassName}) {
        SCOPED_TRACE(name);
        ZRef<ZObject> object = registry->createInstance(true, name);
        const bool isLanded = kLanded.count(name) + kLandedWhereSourceIs.count(name) == 1;
        EXPECT_EQ(registry->implementationCount(true, name), isLanded ? 1 : 0);
        EXPECT_EQ(static_cast<bool>(object), isLanded);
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
    std::set<std::string> expected{"network", "memory", "processor", "storage", "system", "batteries", "printers"};
    // The USB area answers wherever the kernel lists the USB bus.
    if (access("/sys/bus/usb/devices", R_OK) == 0)
        expected.insert("usb");
    // The video area answers where the kernel has a display card.
    if (access("/sys/class/drm/card0", R_OK) == 0)
        expected.insert("video");
    EXPECT_EQ(keys, expected);
}

}  // namespace

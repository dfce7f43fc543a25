#include "ArborModules/Reports/ZDrive.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrivesDBTable.h"

namespace {

std::string nameOf(const ZDrive& drive, uint8_t id) {
    const ZString* name = drive.definitionForID(id).name.get();
    return name ? name->UTF8String() : "(none)";
}

// A drive whose defaults name attribute 9 and 194, as the database's do.
ZRef<ZDrive> driveWithDefaults(int32_t kind) {
    ZRef<ZDrive> drive = ZDrive::createEmpty(kind);
    EXPECT_TRUE(drive->parsePresets("-v 9,raw24(raw8),Power_On_Hours -v 194,tempminmax,Temperature_Celsius", 0));
    return drive;
}

}  // namespace

// Every entry of the shipped database reads to its end with the kinds and
// priorities a lookup uses.
TEST(ZDriveTest, EveryShippedEntryParses) {
    ASSERT_GT(kZDriveEntryCount, 2u);
    for (size_t i = 0; i < kZDriveEntryCount; ++i) {
        const ZDriveEntry& entry = kZDriveEntries[i];
        SCOPED_TRACE(entry.modelFamily);
        const int32_t kind = ZDrive::kindOfFamily(entry.modelFamily);
        ZRef<ZDrive> drive = ZDrive::createEmpty(kind);
        EXPECT_TRUE(drive->parsePresets(entry.presets, kind == kZDriveKindDrive ? 1 : 0));
    }
}

TEST(ZDriveTest, KindsOfFamilies) {
    EXPECT_EQ(ZDrive::kindOfFamily("DEFAULT"), kZDriveKindDefault);
    EXPECT_EQ(ZDrive::kindOfFamily("USB: Seagate; "), kZDriveKindUSBBridge);
    EXPECT_EQ(ZDrive::kindOfFamily("DEFAULTS"), kZDriveKindDrive);
    EXPECT_EQ(ZDrive::kindOfFamily("usb: x"), kZDriveKindDrive);
}

// Each old argument is read as its replacement.
TEST(ZDriveTest, OldArgumentsAreReplaced) {
    struct Case {
        const char* old;
        uint8_t id;
        const char* name;  // null: the default name stays
        const char* format;
        int32_t flags;
    };
    const Case cases[] = {
        {"9,halfminutes", 9, "Power_On_Half_Minutes", "halfmin2hour", 0},
        {"9,minutes", 9, "Power_On_Minutes", "min2hour", 0},
        {"9,seconds", 9, "Power_On_Seconds", "sec2hour", 0},
        {"9,temp", 9, "Temperature_Celsius", "tempminmax", 0},
        {"192,emergencyretractcyclect", 192, "Emerg_Retract_Cycle_Ct", "raw48", 0},
        {"193,loadunload", 193, nullptr, "raw24/raw24", 0},
        {"194,10xCelsius", 194, "Temperature_Celsius_x10", "temp10x", 0},
        {"194,unknown", 194, "Unknown_Attribute", "raw48", 0},
        {"197,increasing", 197, "Total_Pending_Sectors", "raw48", kZAttributeIncreasing},
        {"198,offlinescanuncsectorct", 198, "Offline_Scan_UNC_SectCt", "raw48", 0},
        {"198,increasing", 198, "Total_Offl_Uncorrectabl", "raw48", kZAttributeIncreasing},
        {"200,writeerrorcount", 200, "Write_Error_Count", "raw48", 0},
        {"201,detectedtacount", 201, "Detected_TA_Count", "raw48", 0},
        {"220,temp", 220, "Temperature_Celsius", "tempminmax", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        ZRef<ZDrive> drive = ZDrive::createEmpty(kZDriveKindDrive);
        ASSERT_TRUE(drive->parsePresets((std::string("-v ") + c.old).c_str(), 1));
        const ZAttributeDefinition& definition = drive->definitionForID(c.id);
        EXPECT_EQ(nameOf(*drive, c.id), c.name ? c.name : "(none)");
        EXPECT_EQ(definition.rawFormat, ZDrive::rawFormatOfName(c.format));
        EXPECT_EQ(definition.flags, c.flags);
        EXPECT_EQ(definition.priority, 1);
    }
}

// A drive entry's options over the defaults: what each sets, and where a
// failing option stops the parse with what came before it kept.
TEST(ZDriveTest, DriveOptions) {
    struct Case {
        const char* presets;
        bool ok;
        uint8_t id;
        const char* name;
        const char* format;
        int32_t flags;
        const char* byteOrder;
    };
    const Case cases[] = {
        {"-v 9,halfminutes", true, 9, "Power_On_Half_Minutes", "halfmin2hour", 0, ""},
        // The drive type belongs to the defaults: the option fails and the
        // one after it is not read.
        {"-v 9,raw48,Name,HDD -v 194,raw16,Late", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-v 9,raw48,Name,HDD -v 194,raw16,Late", false, 194, "Temperature_Celsius", "tempminmax", 0, ""},
        {"-v 194,raw16,First -v 300,raw48", false, 194, "First", "raw16", 0, ""},
        {"-v 194,raw16,First -v 5,foo48", false, 194, "First", "raw16", 0, ""},
        {"-v 0,raw48,Zero", false, 0, "(none)", "", 0, ""},
        {"-v 9,raw48,Name,SSD,x", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-v 9,raw48,Name,", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-v 9,raw48x", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        // No name given: the default name stays.
        {"\t -v 9,msec24hour32  ", true, 9, "Power_On_Hours", "msec24hour32", 0, ""},
        {"-v 9,raw48+,Grows", true, 9, "Grows", "raw48", kZAttributeIncreasing, ""},
        {"-v 9,raw64", true, 9, "Power_On_Hours", "raw64",
         kZAttributeNoNormalized | kZAttributeNoWorst, ""},
        {"-v 9,raw56:r543210,Ordered", true, 9, "Ordered", "raw56", 0, "r543210"},
        {"-v 9,raw64:543210wv,Ordered", true, 9, "Ordered", "raw64", kZAttributeNoNormalized | kZAttributeNoWorst,
         "543210wv"},
        {"-v 9,raw48:54w3210,Ordered", true, 9, "Ordered", "raw48", kZAttributeNoWorst, "54w3210"},
        {"-v 9,raw48:54x3210,Bad", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-v 9,raw48:012345012,Long", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-v N,raw16,Everything", true, 200, "Everything", "raw16", 0, ""},
        {"-v N,raw16", true, 194, "Temperature_Celsius", "raw16", 0, ""},
        {"-F samsung3 -F xerrorlba -v 9,raw8", true, 9, "Power_On_Hours", "raw8", 0, ""},
        {"-F bogus -v 9,raw8", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-d sat", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-x 9", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"-v", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
        {"v 9,raw8", false, 9, "Power_On_Hours", "raw24(raw8)", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presets);
        ZRef<ZDrive> drive = driveWithDefaults(kZDriveKindDrive);
        EXPECT_EQ(drive->parsePresets(c.presets, 1), c.ok);
        const ZAttributeDefinition& definition = drive->definitionForID(c.id);
        EXPECT_EQ(nameOf(*drive, c.id), c.name);
        EXPECT_EQ(definition.rawFormat, ZDrive::rawFormatOfName(c.format));
        EXPECT_EQ(definition.flags, c.flags);
        EXPECT_EQ(definition.byteOrder, c.byteOrder);
    }
}

TEST(ZDriveTest, FirmwareBugsAndDeviceTypeByKind) {
    ZRef<ZDrive> drive = ZDrive::createEmpty(kZDriveKindDrive);
    EXPECT_TRUE(drive->parsePresets("-F samsung3 -F nologdir", 1));
    EXPECT_EQ(drive->firmwareBugs(), 0x10 | 0x02);
    EXPECT_EQ(drive->deviceType(), "");

    ZRef<ZDrive> bridge = ZDrive::createEmpty(kZDriveKindUSBBridge);
    EXPECT_TRUE(bridge->parsePresets("-d sntjmicron#please_try", 0));
    EXPECT_EQ(bridge->deviceType(), "sntjmicron#please_try");
    EXPECT_FALSE(bridge->parsePresets("-v 9,raw8", 0));
    EXPECT_FALSE(bridge->parsePresets("-F samsung", 0));
    EXPECT_EQ(bridge->firmwareBugs(), 0);

    ZRef<ZDrive> defaults = ZDrive::createEmpty(kZDriveKindDefault);
    EXPECT_FALSE(defaults->parsePresets("-F samsung", 0));
}

// The defaults' own forms: the drive type is read, a byte order is not, and
// a later definition at a lower priority leaves the present one.
TEST(ZDriveTest, PrioritiesAndDefaultForms) {
    ZRef<ZDrive> drive = ZDrive::createEmpty(kZDriveKindDrive);
    EXPECT_TRUE(drive->parsePresets("-v 3,raw16(avg16),Spin_Up_Time,HDD -v 170,raw48,Available,SSD", 0));
    EXPECT_EQ(drive->definitionForID(3).flags, kZAttributeHDDOnly);
    EXPECT_EQ(drive->definitionForID(170).flags, kZAttributeSSDOnly);
    EXPECT_FALSE(drive->parsePresets("-v 4,raw48:543210,Ordered", 0));
    EXPECT_FALSE(drive->parsePresets("-v 4,raw48,Name,DSH", 0));
    EXPECT_EQ(nameOf(*drive, 4), "(none)");

    EXPECT_TRUE(drive->parsePresets("-v 3,raw48,Drive_Name", 1));
    EXPECT_TRUE(drive->parsePresets("-v 3,raw8,Lower_Name", 0));
    EXPECT_EQ(nameOf(*drive, 3), "Drive_Name");
    EXPECT_EQ(drive->definitionForID(3).rawFormat, ZDrive::rawFormatOfName("raw48"));
    // N at priority 1 passes over definitions already at priority 1.
    EXPECT_TRUE(drive->parsePresets("-v N,hex48,All", 1));
    EXPECT_EQ(nameOf(*drive, 3), "Drive_Name");
    EXPECT_EQ(nameOf(*drive, 170), "All");
}

TEST(ZDriveTest, LongArgumentsStayInBounds) {
    const std::string longName(200, 'A');
    ZRef<ZDrive> drive = ZDrive::createEmpty(kZDriveKindDrive);
    EXPECT_FALSE(drive->parsePresets(("-v 9,raw48," + longName).c_str(), 1));
    EXPECT_FALSE(drive->parsePresets(("-F " + longName).c_str(), 1));
    EXPECT_FALSE(drive->parsePresets(("-v 9," + std::string(40, 'r') + ",X").c_str(), 1));
    EXPECT_EQ(nameOf(*drive, 9), "(none)");
}

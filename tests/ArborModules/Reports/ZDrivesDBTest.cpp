#include "ArborModules/Reports/ZDrivesDB.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrive.h"
#include "ArborModules/Reports/ZDrivesDBTable.h"
#include "Support/ZPeerCommand.h"

namespace {

ZRef<ZDrive> lookUp(const char* model, const char* firmware) {
    ZRef<ZString> m = model ? ZString::stringWithUTF8String(model) : nullptr;
    ZRef<ZString> f = firmware ? ZString::stringWithUTF8String(firmware) : nullptr;
    return ZDrivesDB::driveForModel(m.get(), f.get());
}

std::string family(const ZDrive& drive) {
    return drive.matchedEntry() ? drive.matchedEntry()->modelFamily : "(none)";
}

// Drive entries whose model pattern is a plain text (so it is itself a whole
// model string the entry names) and that take any firmware.
std::vector<const ZDriveEntry*> plainDriveEntries() {
    std::vector<const ZDriveEntry*> out;
    for (size_t i = 0; i < kZDriveEntryCount; ++i) {
        const ZDriveEntry& entry = kZDriveEntries[i];
        if (ZDrive::kindOfFamily(entry.modelFamily) != kZDriveKindDrive || std::strcmp(entry.modelPattern, "-") == 0 ||
            (entry.firmwarePattern && *entry.firmwarePattern))
            continue;
        if (std::strspn(entry.modelPattern, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-") ==
            std::strlen(entry.modelPattern))
            out.push_back(&entry);
    }
    return out;
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// The line after its first `skip` characters, without leading blanks.
std::string after(const std::string& line, size_t skip) {
    const size_t start = line.find_first_not_of(' ', skip);
    return start == std::string::npos ? "" : line.substr(start);
}

}  // namespace

TEST(ZDrivesDBTest, UnknownModelGetsTheDefaults) {
    for (const char* model : {"Telvane Test Disk 9000", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(model ? model : "(null)");
        ZRef<ZDrive> drive = lookUp(model, nullptr);
        ASSERT_TRUE(drive);
        EXPECT_EQ(drive->kind(), kZDriveKindDefault);
        EXPECT_EQ(drive->matchedEntry(), nullptr);
        const ZAttributeDefinition& temperature = drive->definitionForID(194);
        ASSERT_TRUE(temperature.name);
        EXPECT_STREQ(temperature.name->UTF8String(), "Temperature_Celsius");
        EXPECT_EQ(temperature.rawFormat, ZDrive::rawFormatOfName("tempminmax"));
        EXPECT_EQ(temperature.priority, 0);
    }
}

// The database's revision line (patterns "-") is no drive: hyphenated texts
// do not match it.
TEST(ZDrivesDBTest, RevisionLineIsNoDrive) {
    ZRef<ZDrive> drive = lookUp("-", "-");
    EXPECT_EQ(drive->kind(), kZDriveKindDefault);
    EXPECT_EQ(drive->matchedEntry(), nullptr);
}

// A model text is searched, so one with a suffix (as WMI-style names carry)
// finds the same entry; texts with pattern characters are only texts.
TEST(ZDrivesDBTest, SuffixedModelFindsItsEntry) {
    const std::vector<const ZDriveEntry*> entries = plainDriveEntries();
    ASSERT_FALSE(entries.empty());
    const ZDriveEntry* entry = entries[entries.size() / 2];
    ZRef<ZDrive> plain = lookUp(entry->modelPattern, "");
    ZRef<ZDrive> suffixed = lookUp((std::string(entry->modelPattern) + " ATA Device").c_str(), "");
    ASSERT_NE(plain->matchedEntry(), nullptr);
    EXPECT_EQ(plain->kind(), kZDriveKindDrive);
    EXPECT_EQ(suffixed->matchedEntry(), plain->matchedEntry());

    ZRef<ZDrive> odd = lookUp("(((([[[*+?\\", "(((");
    EXPECT_EQ(odd->kind(), kZDriveKindDefault);
}

// smartctl, reading the same database file, finds the same family and the
// same attribute names for whole model strings of drive entries.
TEST(ZDrivesDBTest, AgreesWithSmartctl) {
    const std::vector<const ZDriveEntry*> entries = plainDriveEntries();
    ASSERT_GE(entries.size(), 8u);
    const size_t step = entries.size() / 8;
    for (size_t i = 0; i < entries.size(); i += step) {
        const ZDriveEntry* entry = entries[i];
        SCOPED_TRACE(entry->modelPattern);
        ZPeerOutput output = ZRunPeerCommand("/usr/sbin/smartctl -B /usr/share/smartmontools/drivedb.h -P showall " +
                                             shellQuoted(entry->modelPattern) + " ''");
        std::string peerFamily;
        std::set<std::string> peerOptions;
        bool inOptions = false;
        for (const std::string& line : output.lines()) {
            if (line.rfind("MODEL FAMILY:", 0) == 0)
                peerFamily = after(line, 13);
            if (line.rfind("ATTRIBUTE OPTIONS:", 0) == 0) {
                inOptions = line.find("None preset") == std::string::npos;
                if (inOptions)
                    peerOptions.insert(after(line, 18));
            } else if (inOptions && line.rfind("  ", 0) == 0) {
                peerOptions.insert(after(line, 0));
            } else {
                inOptions = false;
            }
        }
        ASSERT_NE(output.text.find("MODEL REGEXP:"), std::string::npos) << output.text;

        ZRef<ZDrive> drive = lookUp(entry->modelPattern, "");
        EXPECT_EQ(family(*drive), peerFamily);
        std::set<std::string> options;
        for (int id = 1; id < 256; ++id) {
            const ZAttributeDefinition& definition = drive->definitionForID(static_cast<uint8_t>(id));
            if (definition.priority == 1 && definition.name) {
                char line[64];
                std::snprintf(line, sizeof line, "%03d %s", id, definition.name->UTF8String());
                options.insert(line);
            }
        }
        EXPECT_EQ(options, peerOptions);
    }
}

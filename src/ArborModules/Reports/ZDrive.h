// ZDrive: the settings the drive database gives one disk model: a name, raw
// format, priority, flags and byte order for each of the 256 SMART attribute
// IDs, firmware bug flags and, for a USB bridge, a device type. Made from the
// "DEFAULT" entry's presets (priority 0) and the matched entry's (priority 1
// for a drive); see ZDrivesDB for the lookup.
//
// Presets are option texts: "-v ID,format[,name[,HDD|SSD]]" or "-v N,format[,
// name]" define attributes, "-F name" adds a firmware bug flag (drives only),
// "-d type" sets a bridge's device type (bridges only). A parse stops at the
// first option it cannot read and keeps what was set before it.
//
// Immutable once made; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZString;
struct ZDriveEntry;

// Entry kinds.
inline constexpr int32_t kZDriveKindDefault = 0;
inline constexpr int32_t kZDriveKindDrive = 1;
inline constexpr int32_t kZDriveKindUSBBridge = 2;

// Attribute flags.
inline constexpr int32_t kZAttributeIncreasing = 0x01;
inline constexpr int32_t kZAttributeNoNormalized = 0x02;
inline constexpr int32_t kZAttributeNoWorst = 0x04;
inline constexpr int32_t kZAttributeHDDOnly = 0x08;
inline constexpr int32_t kZAttributeSSDOnly = 0x10;

// One attribute's definition.
struct ZAttributeDefinition {
    ZRef<ZString> name;  // null: not named
    int32_t rawFormat = 0;
    int32_t priority = 0;
    int32_t flags = 0;
    std::string byteOrder;  // at most 8 characters
};

class ZDrive : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A drive from the default entry and the matched one (null: none), of
    // the kind given.
    static ZRef<ZDrive> create(const ZDriveEntry* defaults, const ZDriveEntry* matched, int32_t kind);
    // A drive of the kind with nothing set, for parsing presets alone.
    static ZRef<ZDrive> createEmpty(int32_t kind);

    void* conformsTo(ZClassName name) override;

    // The entry kind of an entry's family text.
    static int32_t kindOfFamily(const char* family);
    // The raw format's number (1 to 19) by name; 0 for none.
    static int32_t rawFormatOfName(const std::string& name);

    // Parses the presets at the priority; false at the first option that
    // cannot be read (what came before it stays).
    bool parsePresets(const char* presets, int32_t priority);
    // One "-v" argument at the priority.
    bool parseAttributeDefinition(const std::string& argument, int32_t priority);

    const ZAttributeDefinition& definitionForID(uint8_t id) const { return m_definitions[id]; }
    int32_t kind() const { return m_kind; }
    int32_t firmwareBugs() const { return m_firmwareBugs; }
    const std::string& deviceType() const { return m_deviceType; }
    // The matched entry; null for a drive made from the defaults alone.
    const ZDriveEntry* matchedEntry() const { return m_matched; }

protected:
    explicit ZDrive(int32_t kind);
    ~ZDrive() override;

private:
    void store(ZAttributeDefinition& definition, const ZRef<ZString>& name, int32_t format, int32_t priority,
               int32_t flags, const std::string& byteOrder);

    ZAttributeDefinition m_definitions[256];
    const ZDriveEntry* m_matched = nullptr;
    int32_t m_kind;
    int32_t m_firmwareBugs = 0;
    std::string m_deviceType;  // empty: none
};

// ZSMBIOSTable: reads the firmware's SMBIOS data in the raw form the system
// firmware-table call hands out for the provider 'RSMB': byte 0 the calling
// method, bytes 1 and 2 the major and minor version, byte 3 the DMI revision,
// bytes 4 to 7 the table length (little-endian), then the structure table.
// On Linux the blob is put together from /sys/firmware/dmi/tables.
//
// The table is outside input: every read is checked against the bytes that
// are there, a structure shorter than its 4-byte header or one whose
// formatted area runs past the table ends the walk, and a string set
// without its terminator ends at the table's end.
//
// Any thread; nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class ZSMBIOSTable {
public:
    // The blob's header and where its structure table lies.
    struct Raw {
        uint8_t majorVersion = 0;
        uint8_t minorVersion = 0;
        uint8_t revision = 0;
        const uint8_t* table = nullptr;
        size_t tableLength = 0;  // the stated length, cut to the bytes present
    };
    // One structure of the table.
    struct Structure {
        uint8_t type = 0;
        uint8_t length = 0;           // the formatted length, header included
        uint16_t handle = 0;
        const uint8_t* bytes = nullptr;  // the formatted area (length bytes)
        const uint8_t* after = nullptr;  // what follows it: the string set
        size_t afterLength = 0;          // bytes from there to the table's end

        // A field of the formatted area; false when the length does not
        // cover it.
        bool byteAt(size_t offset, uint8_t& out) const;
        bool wordAt(size_t offset, uint16_t& out) const;
        bool dwordAt(size_t offset, uint32_t& out) const;
    };

    // What a memory device structure (type 17) says of its module's size.
    enum class ModuleSize {
        none,     // no module in the slot, or no size field at all
        unknown,  // a module of unknown size
        known,    // bytes holds the size
    };
    static ModuleSize memoryDeviceSize(const Structure& device, uint64_t& bytes);

    // The raw blob of this machine, or of the machine whose "/" is root;
    // false when the firmware tables cannot be read.
    static bool readRaw(const std::string& root, std::vector<uint8_t>& out);
    // The blob from the entry point and the table as Linux exposes them.
    static bool rawFromEntryPoint(const std::vector<uint8_t>& entryPoint, const std::vector<uint8_t>& table,
                                  std::vector<uint8_t>& out);
    // Splits a blob; false when it is shorter than its header.
    static bool split(const uint8_t* blob, size_t size, Raw& out);
    // Calls visit for each structure in table order until it answers false
    // or the walk ends. After a structure the walk skips its formatted area
    // and then its string set, up to and past two zero bytes in a row.
    static void walk(const uint8_t* table, size_t length, const std::function<bool(const Structure&)>& visit);
    // The structure's strings by number (from 1): each taken as ASCII and
    // trimmed of white space at both ends; a text that ends up empty is not
    // stored but keeps its number.
    static std::map<uint8_t, std::string> strings(const Structure& structure);
};

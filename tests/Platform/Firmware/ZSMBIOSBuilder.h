// Builds SMBIOS structure tables for tests: memory arrays and devices with
// their string sets, the raw blob the firmware-table call gives, and the same
// table as Linux exposes it (entry point and table) or as dmidecode's
// --dump-bin writes it (entry point, table at offset 32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ZBytes = std::vector<uint8_t>;

struct ZSMBIOSBuilder {
    ZBytes table;
    uint16_t count = 0;  // structures in the table

    void put16(ZBytes& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void put32(ZBytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // A structure: formatted area as given (its length byte set here), then
    // the strings and the set's end.
    void structure(ZBytes formatted, const std::vector<std::string>& strings) {
        formatted[1] = static_cast<uint8_t>(formatted.size());
        ++count;
        table.insert(table.end(), formatted.begin(), formatted.end());
        for (const std::string& s : strings) {
            table.insert(table.end(), s.begin(), s.end());
            table.push_back(0);
        }
        if (strings.empty())
            table.push_back(0);
        table.push_back(0);
    }
    // Type 16: a physical memory array of the use (3: system memory).
    void memoryArray(uint16_t handle, uint8_t use) {
        ZBytes f = {16, 0};
        put16(f, handle);
        f.push_back(3);    // location: system board
        f.push_back(use);
        f.push_back(3);    // error correction: none
        put32(f, 0x80000000u);
        put16(f, 0xFFFE);  // no error information
        put16(f, 4);       // devices
        structure(f, {});
    }
    // Type 17 of 0x28 bytes (version 2.7 and later); strings: 1 locator,
    // 2 bank locator, 3 maker, 4 serial, 5 part number (the texts given).
    void memoryDevice(uint16_t handle, uint16_t array, uint16_t size, uint32_t extended, uint8_t type,
                      uint16_t speed, const std::vector<std::string>& strings, uint8_t length = 0x28) {
        ZBytes f = {17, 0};
        put16(f, handle);
        put16(f, array);
        put16(f, 0xFFFE);  // no error information
        put16(f, 64);      // total width
        put16(f, 64);      // data width
        put16(f, size);
        f.push_back(0x09);  // form factor: DIMM
        f.push_back(0);     // set
        f.push_back(1);     // locator string
        f.push_back(2);     // bank locator string
        f.push_back(type);
        put16(f, 0x0080);   // type detail: synchronous
        put16(f, speed);
        f.push_back(strings.size() >= 3 ? 3 : 0);
        f.push_back(strings.size() >= 4 ? 4 : 0);
        f.push_back(0);     // asset tag
        f.push_back(strings.size() >= 5 ? 5 : 0);
        f.push_back(0);     // attributes
        put32(f, extended);
        put16(f, speed);    // configured speed
        put16(f, 1200);     // minimum voltage
        put16(f, 1200);
        put16(f, 1200);
        f.resize(length);
        structure(f, strings);
    }
    void end() { structure({127, 0, 0xFF, 0xFF}, {}); }

    // The raw blob of the firmware-table call.
    ZBytes raw(uint8_t major, uint8_t minor) const {
        ZBytes b = {0, major, minor, 0};
        const uint32_t n = static_cast<uint32_t>(table.size());
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(n >> (8 * i)));
        b.insert(b.end(), table.begin(), table.end());
        return b;
    }
    // A 32-bit entry point ("_SM_" with "_DMI_") for a table at address.
    ZBytes entryPoint(uint8_t major, uint8_t minor, uint32_t address) const {
        ZBytes e(0x1F, 0);
        e[0] = '_'; e[1] = 'S'; e[2] = 'M'; e[3] = '_';
        e[5] = 0x1F;
        e[6] = major;
        e[7] = minor;
        e[0x10] = '_'; e[0x11] = 'D'; e[0x12] = 'M'; e[0x13] = 'I'; e[0x14] = '_';
        e[0x16] = static_cast<uint8_t>(table.size());
        e[0x17] = static_cast<uint8_t>(table.size() >> 8);
        for (int i = 0; i < 4; ++i)
            e[0x18 + i] = static_cast<uint8_t>(address >> (8 * i));
        e[0x1C] = static_cast<uint8_t>(count);
        e[0x1D] = static_cast<uint8_t>(count >> 8);
        e[0x1E] = static_cast<uint8_t>(major << 4 | minor);
        uint8_t sum = 0;
        for (int i = 0x10; i < 0x1F; ++i)
            sum = static_cast<uint8_t>(sum + e[i]);
        e[0x15] = static_cast<uint8_t>(-sum);
        sum = 0;
        for (int i = 0; i < 0x1F; ++i)
            sum = static_cast<uint8_t>(sum + e[i]);
        e[4] = static_cast<uint8_t>(-sum);
        return e;
    }
    // What dmidecode --dump-bin writes: the entry point, the table at 32.
    ZBytes dump(uint8_t major, uint8_t minor) const {
        ZBytes d = entryPoint(major, minor, 32);
        d.resize(32, 0);
        d.insert(d.end(), table.begin(), table.end());
        return d;
    }
};

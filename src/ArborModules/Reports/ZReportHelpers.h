// ZReportHelpers: what the inventory reports share: the "uid" digest of an
// entry, the conversion of a device property's raw value into an object, and
// the tables that turn the instrumentation's numeric codes into the English
// texts the report carries. No state; every function answers a new or shared
// value the caller owns, or null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZMutableDictionary;
class ZString;

// Sets the value under the key (a literal) when there is a value; short of
// memory the key stays out, as a source that gave nothing.
void ZReportSetValue(ZMutableDictionary& entry, MObject* value, const char* key);

// Value types of device properties, numbered as the registry numbers them.
inline constexpr uint32_t kZRegistryTypeString = 1;
inline constexpr uint32_t kZRegistryTypeExpandString = 2;
inline constexpr uint32_t kZRegistryTypeBinary = 3;
inline constexpr uint32_t kZRegistryTypeDWord = 4;
inline constexpr uint32_t kZRegistryTypeLink = 6;
inline constexpr uint32_t kZRegistryTypeMultiString = 7;
inline constexpr uint32_t kZRegistryTypeQWord = 11;

// The lower-case hexadecimal SHA-256 digest of the text's UTF-16LE units (no
// terminator); null for no text.
ZRef<ZString> ZReportUID(const ZString* text);

// A device property's value from its type and raw bytes (texts as UTF-16LE
// units): a string (ZString up to its first zero unit), a 32-bit number read
// as signed or a 64-bit number (ZNumber signed 64-bit), a multi-string (an
// array of its non-empty strings, in order); null for any other type or for
// bytes too short for the type.
ZRef<ZObject> ZReportDevicePropertyValue(uint32_t type, const uint8_t* bytes, size_t size);

// One device of the system's device tree, as the device facts name it: its
// folder below <root>/sys (root "" is this machine).
struct ZReportDevice {
    std::string root;
    std::string path;
};

// A property of the device by setup property code, converted as
// ZReportDevicePropertyValue converts it; null for no device, a property the
// device does not have (logged) or a type without a conversion.
ZRef<ZObject> ZReportDeviceProperty(const ZReportDevice* device, uint32_t code);
// The path through which the device is opened (its /dev node); the interface
// class is not needed to find it here. Null, logged, when it has none.
ZRef<ZString> ZReportDeviceInterfacePath(const ZReportDevice* device, const char* interfaceClass);
// The device instance identifier ("USB\VID_...&PID_...\..."); null, logged,
// for no device.
ZRef<ZString> ZReportDeviceInstanceID(const ZReportDevice* device);

// Code-to-text tables; a code is looked up whole, and one that is not in the
// table answers null.
// Win32_PhysicalMemory.MemoryType.
ZRef<ZString> ZReportMemoryTypeName(uint32_t code);
// Win32_NetworkAdapter.NetConnectionStatus.
ZRef<ZString> ZReportConnectionStatusName(uint32_t code);
// A printer's status code.
ZRef<ZString> ZReportPrinterStatusName(uint32_t code);
// An interface type number of the IANA ifType registry.
ZRef<ZString> ZReportAdapterTypeName(uint32_t code);

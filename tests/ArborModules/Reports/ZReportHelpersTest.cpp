#include "ArborModules/Reports/ZReportHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/Device/ZDevicePropertiesLinux.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// A value as text: "s:..." strings, "n:..." numbers, "[a,b]" arrays, "null".
std::string shown(const ZObject* value) {
    if (!value)
        return "null";
    if (auto* s = ZConformsTo<ZString>(const_cast<ZObject*>(value)))
        return std::string("s:") + s->UTF8String();
    if (auto* n = ZConformsTo<ZNumber>(const_cast<ZObject*>(value)))
        return "n:" + std::to_string(n->longLongValue());
    if (auto* a = ZConformsTo<ZArray>(const_cast<ZObject*>(value))) {
        std::string out = "[";
        for (uint64_t i = 0; i < a->count(); ++i)
            out += (i ? "," : "") + shown(a->objectAtIndexUnretained(i));
        return out + "]";
    }
    return "?";
}

std::vector<uint8_t> utf16(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

TEST(ZReportHelpersTest, DevicePropertiesByType) {
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> bytes;
        const char* value;
    };
    const Case cases[] = {
        {"string to its zero", kZRegistryTypeString, utf16(u"Disk\0junk"), "s:Disk"},
        {"string without zero", kZRegistryTypeExpandString, utf16(u"Disk"), "s:Disk"},
        {"link", kZRegistryTypeLink, utf16(u"\\Device\\X"), "s:\\Device\\X"},
        {"dword all ones", kZRegistryTypeDWord, {0xFF, 0xFF, 0xFF, 0xFF}, "n:-1"},
        {"dword", kZRegistryTypeDWord, {0x01, 0x02, 0x00, 0x00}, "n:513"},
        {"dword too short", kZRegistryTypeDWord, {0x01, 0x02, 0x03}, "null"},
        {"qword", kZRegistryTypeQWord, {0, 0, 0, 0, 1, 0, 0, 0}, "n:4294967296"},
        {"qword too short", kZRegistryTypeQWord, {0, 0, 0, 0}, "null"},
        {"two strings", kZRegistryTypeMultiString, utf16(std::u16string(u"USB\\A\0USB\\B\0\0", 13)), "[s:USB\\A,s:USB\\B]"},
        {"empty strings skipped", kZRegistryTypeMultiString, utf16(std::u16string(u"\0A\0\0B\0\0", 7)), "[s:A,s:B]"},
        {"empty list", kZRegistryTypeMultiString, utf16(std::u16string(u"\0", 1)), "[]"},
        {"no bytes", kZRegistryTypeMultiString, {}, "[]"},
        {"list without final zero", kZRegistryTypeMultiString, utf16(std::u16string(u"A\0B", 3)), "[s:A,s:B]"},
        {"binary", kZRegistryTypeBinary, {1, 2, 3, 4}, "null"},
        {"unknown type", 99, {1, 2, 3, 4}, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRef<ZObject> value = ZReportDevicePropertyValue(c.type, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(shown(value.get()), c.value);
    }
}

TEST(ZReportHelpersTest, DeviceFactsOfAMadeUpDevice) {
    ZTemporaryDirectory machine;
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/devices/usb1/1-1/product", "Receiver\n"));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/devices/usb1/1-1/busnum", "4294967295\n"));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/devices/usb1/1-1/uevent", "DEVNAME=bus/usb/001/002\n"));
    const ZReportDevice device{machine.path(), "devices/usb1/1-1"};
    ZLogCapture log;
    EXPECT_EQ(shown(ZReportDeviceProperty(&device, kZDevicePropertyFriendlyName).get()), "s:Receiver");
    EXPECT_EQ(shown(ZReportDeviceProperty(&device, kZDevicePropertyBusNumber).get()), "n:-1");
    EXPECT_EQ(shown(ZReportDeviceProperty(&device, kZDevicePropertyHardwareIDs).get()), "null");
    EXPECT_NE(log.text().find("cannot obtain device property (0x1) buffer size with error 0xd."), std::string::npos)
        << log.text();
    EXPECT_EQ(shown(ZReportDeviceInterfacePath(&device, nullptr).get()), "s:/dev/bus/usb/001/002");
    EXPECT_EQ(shown(ZReportDeviceInstanceID(&device).get()), "null");  // no subsystem: not a device
    EXPECT_EQ(shown(ZReportDeviceProperty(nullptr, kZDevicePropertyFriendlyName).get()), "null");
    EXPECT_EQ(shown(ZReportDeviceInterfacePath(nullptr, nullptr).get()), "null");
    EXPECT_NE(log.text().find("failed to get device id length with error 0xd."), std::string::npos);
}

TEST(ZReportHelpersTest, CodeTables) {
    struct Case {
        ZRef<ZString> (*table)(uint32_t);
        uint32_t code;
        const char* text;  // null: no text
    };
    const Case cases[] = {
        {ZReportMemoryTypeName, 0, "Unknown"},        {ZReportMemoryTypeName, 22, "DDR2 FB-DIMM"},
        {ZReportMemoryTypeName, 23, nullptr},         {ZReportMemoryTypeName, 24, "DDR3"},
        {ZReportMemoryTypeName, 25, "FBD2"},          {ZReportMemoryTypeName, 26, nullptr},
        {ZReportConnectionStatusName, 2, "Connected"}, {ZReportConnectionStatusName, 12, "Credentials required"},
        {ZReportConnectionStatusName, 13, nullptr},   {ZReportPrinterStatusName, 7, "Offline"},
        {ZReportPrinterStatusName, 8, nullptr},       {ZReportAdapterTypeName, 1, "Other"},
        {ZReportAdapterTypeName, 2, nullptr},         {ZReportAdapterTypeName, 71, "IEEE 802.11 wireless"},
        {ZReportAdapterTypeName, 144, "IEEE 1394 (Firewire) high performance serial bus "},
        {ZReportAdapterTypeName, 6 | 1, nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZString> text = c.table(c.code);
        EXPECT_EQ(text ? std::string(text->UTF8String()) : "null", c.text ? c.text : "null") << c.code;
    }
}

TEST(ZReportHelpersTest, UIDIsTheDigestOfUTF16LittleEndian) {
    ZPeerOutput peer = ZRunPeerCommand(
        "/usr/bin/python3 -c \"import hashlib; print(hashlib.sha256('CPU0 \\u00e9\\U0001F600'.encode('utf-16-le')).hexdigest())\"");
    ASSERT_TRUE(peer.ok);
    ZRef<ZString> uid = ZReportUID(ZString::stringWithUTF8String("CPU0 \xC3\xA9\xF0\x9F\x98\x80").get());
    EXPECT_EQ(std::string(uid->UTF8String()) + "\n", peer.text);
    EXPECT_FALSE(ZReportUID(nullptr));
}

}  // namespace

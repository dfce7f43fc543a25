#include "Platform/Registry/ZRegistryHiveFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A tree with names, all value shapes and two levels of subkeys.
ZRegistryKeyRecord sampleTree() {
    ZRegistryKeyRecord root;
    ZRegistryKeyRecord* software = root.addSubkey(u"Software");
    ZRegistryKeyRecord* vendor = software->addSubkey(u"Vendor");
    vendor->values.push_back({u"", kZRegistryTypeString, {'a', 0}});
    vendor->values.push_back({u"Port", kZRegistryTypeDWord, {0x39, 0x05, 0, 0}});
    vendor->values.push_back({u"Blob", kZRegistryTypeBinary, {}});
    root.addSubkey(u"alpha")->values.push_back({u"n\u00e9", 99, {1, 2, 3}});
    return root;
}

void expectSameTree(const ZRegistryKeyRecord& a, const ZRegistryKeyRecord& b) {
    EXPECT_TRUE(a.name == b.name);
    ASSERT_EQ(a.values.size(), b.values.size());
    for (size_t i = 0; i < a.values.size(); ++i) {
        EXPECT_TRUE(a.values[i].name == b.values[i].name);
        EXPECT_EQ(a.values[i].type, b.values[i].type);
        EXPECT_EQ(a.values[i].data, b.values[i].data);
    }
    ASSERT_EQ(a.subkeys.size(), b.subkeys.size());
    for (size_t i = 0; i < a.subkeys.size(); ++i)
        expectSameTree(*a.subkeys[i], *b.subkeys[i]);
}

void putCount(std::vector<uint8_t>& out, uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

std::vector<uint8_t> header() { return {'T', 'L', 'V', 'R', 'E', 'G', 0, 1}; }

TEST(ZRegistryHiveFileTest, NamesCompareWithoutCaseAndSubkeysStayOrdered) {
    ZRegistryKeyRecord root;
    ZRegistryKeyRecord* b = root.addSubkey(u"beta");
    root.addSubkey(u"Alpha");
    root.addSubkey(u"\u00e9t\u00e9");
    EXPECT_EQ(root.addSubkey(u"BETA"), b);  // the same key, first case kept
    EXPECT_TRUE(b->name == u"beta");
    EXPECT_EQ(root.findSubkey(u"\u00c9T\u00c9"), root.subkeys[2].get());
    ASSERT_EQ(root.subkeys.size(), 3u);
    EXPECT_TRUE(root.subkeys[0]->name == u"Alpha");
    EXPECT_TRUE(root.subkeys[1]->name == u"beta");
    EXPECT_TRUE(root.removeSubkey(u"ALPHA"));
    EXPECT_FALSE(root.removeSubkey(u"alpha"));
    root.values.push_back({u"Value", kZRegistryTypeNone, {}});
    EXPECT_EQ(root.findValue(u"vALUE"), &root.values[0]);
    EXPECT_TRUE(root.removeValue(u"VALUE"));
    EXPECT_EQ(root.findValue(u"value"), nullptr);
}

TEST(ZRegistryHiveFileTest, KeyNamesThatCouldActAsPathsAreInvalid) {
    for (const std::u16string& name : {std::u16string(), std::u16string(u"."), std::u16string(u".."),
                                       std::u16string(u"a/b"), std::u16string(u"a\\b"), std::u16string(u"a\0b", 3),
                                       std::u16string(256, u'x')})
        EXPECT_FALSE(ZRegistryIsValidKeyName(name));
    for (const std::u16string& name : {std::u16string(u"..."), std::u16string(u".hidden"), std::u16string(u"a b"),
                                       std::u16string(255, u'x')})
        EXPECT_TRUE(ZRegistryIsValidKeyName(name));
}

TEST(ZRegistryHiveFileTest, EncodingRoundTrips) {
    ZRegistryKeyRecord tree = sampleTree();
    std::vector<uint8_t> bytes = ZRegistryEncodeHive(tree);
    ZRegistryKeyRecord decoded;
    ASSERT_EQ(ZRegistryDecodeHive(bytes.data(), bytes.size(), decoded), kZOK);
    expectSameTree(tree, decoded);

    // The empty hive.
    bytes = ZRegistryEncodeHive(ZRegistryKeyRecord());
    EXPECT_EQ(bytes.size(), 8u + 12u);
    ASSERT_EQ(ZRegistryDecodeHive(bytes.data(), bytes.size(), decoded), kZOK);
    EXPECT_TRUE(decoded.subkeys.empty());
}

TEST(ZRegistryHiveFileTest, EveryTruncationAndTrailingByteIsRefused) {
    std::vector<uint8_t> bytes = ZRegistryEncodeHive(sampleTree());
    for (size_t length = 0; length < bytes.size(); ++length) {
        ZRegistryKeyRecord decoded;
        EXPECT_EQ(ZRegistryDecodeHive(bytes.data(), length, decoded), kZErrFileIO) << length;
    }
    bytes.push_back(0);
    ZRegistryKeyRecord decoded;
    EXPECT_EQ(ZRegistryDecodeHive(bytes.data(), bytes.size(), decoded), kZErrFileIO);
    EXPECT_EQ(ZRegistryDecodeHive(nullptr, 0, decoded), kZErrFileIO);
}

TEST(ZRegistryHiveFileTest, MalformedRecordsAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> body;  // after the header
    };
    auto key = [](std::vector<uint8_t> nameUnits, uint32_t values, uint32_t subkeys) {
        std::vector<uint8_t> out;
        putCount(out, static_cast<uint32_t>(nameUnits.size() / 2));
        out.insert(out.end(), nameUnits.begin(), nameUnits.end());
        putCount(out, values);
        putCount(out, subkeys);
        return out;
    };
    auto rootWith = [&](std::vector<std::vector<uint8_t>> subkeys) {
        std::vector<uint8_t> out;
        putCount(out, 0);
        putCount(out, 0);
        putCount(out, static_cast<uint32_t>(subkeys.size()));
        for (const auto& s : subkeys)
            out.insert(out.end(), s.begin(), s.end());
        return out;
    };
    std::vector<uint8_t> hugeValueCount;
    putCount(hugeValueCount, 0);
    putCount(hugeValueCount, 0xFFFFFFFF);
    std::vector<uint8_t> hugeName;
    putCount(hugeName, 0x7FFFFFFF);
    std::vector<uint8_t> hugeData = rootWith({});
    hugeData[4] = 1;  // one value ...
    hugeData.resize(8);
    putCount(hugeData, 0);           // unnamed
    putCount(hugeData, 3);           // binary
    putCount(hugeData, 0xFFFFFFF0);  // of far more bytes than there are
    putCount(hugeData, 0);
    std::vector<uint8_t> duplicateValue = rootWith({});
    duplicateValue[4] = 2;
    duplicateValue.resize(8);
    for (uint8_t first : {'v', 'V'}) {
        putCount(duplicateValue, 1);
        duplicateValue.push_back(first);
        duplicateValue.push_back(0);
        putCount(duplicateValue, 0);
        putCount(duplicateValue, 0);
    }
    putCount(duplicateValue, 0);

    const Case cases[] = {
        {"huge value count", hugeValueCount},
        {"huge name length", hugeName},
        {"huge data length", hugeData},
        {"named root", key({'r', 0}, 0, 0)},
        {"unnamed subkey", rootWith({key({}, 0, 0)})},
        {"dot-dot subkey", rootWith({key({'.', 0, '.', 0}, 0, 0)})},
        {"slash in subkey", rootWith({key({'a', 0, '/', 0, 'b', 0}, 0, 0)})},
        {"subkeys out of order", rootWith({key({'b', 0}, 0, 0), key({'a', 0}, 0, 0)})},
        {"same subkey twice", rootWith({key({'a', 0}, 0, 0), key({'A', 0}, 0, 0)})},
        {"same value twice", duplicateValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = header();
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        ZRegistryKeyRecord decoded;
        EXPECT_EQ(ZRegistryDecodeHive(bytes.data(), bytes.size(), decoded), kZErrFileIO);
    }
    // The wrong header, the wrong version.
    std::vector<uint8_t> bytes = ZRegistryEncodeHive(ZRegistryKeyRecord());
    for (size_t at : {0, 7}) {
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= 0xFF;
        ZRegistryKeyRecord decoded;
        EXPECT_EQ(ZRegistryDecodeHive(changed.data(), changed.size(), decoded), kZErrFileIO);
    }
}

TEST(ZRegistryHiveFileTest, TreesDeeperThanTheRegistryAllowsAreRefused) {
    for (size_t depth : {kZRegistryMaximumDepth, kZRegistryMaximumDepth + 1}) {
        SCOPED_TRACE(depth);
        ZRegistryKeyRecord root;
        ZRegistryKeyRecord* key = &root;
        for (size_t i = 0; i < depth; ++i)
            key = key->addSubkey(u"k");
        std::vector<uint8_t> bytes = ZRegistryEncodeHive(root);
        ZRegistryKeyRecord decoded;
        EXPECT_EQ(ZRegistryDecodeHive(bytes.data(), bytes.size(), decoded).code(),
                  depth <= kZRegistryMaximumDepth ? kZOK : kZErrFileIO);
    }
}

TEST(ZRegistryHiveFileTest, DamagedBytesNeverCrashTheDecoder) {
    const std::vector<uint8_t> bytes = ZRegistryEncodeHive(sampleTree());
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> damaged = bytes;
        for (int flips = 1 + round % 4; flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        ZRegistryKeyRecord decoded;
        ZResult result = ZRegistryDecodeHive(damaged.data(), damaged.size(), decoded);
        EXPECT_TRUE(result == kZOK || result == kZErrFileIO);
    }
}

}  // namespace

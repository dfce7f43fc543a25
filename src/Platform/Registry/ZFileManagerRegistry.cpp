#include "Platform/Registry/ZFileManagerRegistry.h"

#include <new>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Files/ZDirectoryEnumerator.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZRegistryHiveFile.h"
#include "Platform/Registry/ZRegistryKey.h"

Z_DEFINE_CLASS_NAME(ZFileManagerRegistryKey);
Z_DEFINE_CLASS_NAME(ZFileManagerRegistry);
Z_REGISTER_CLASS(ZFileManagerRegistry, &ZFileManagerRegistry::create);

namespace {

// The root names in the order they are tried, with their hives.
struct RootName {
    const char* name;
    ZRegistryHive hive;
};
constexpr RootName kRootNames[] = {
    {"HKEY_CLASSES_ROOT", ZRegistryHive::classesRoot},
    {"HKEY_LOCAL_MACHINE", ZRegistryHive::localMachine},
    {"HKEY_CURRENT_CONFIG", ZRegistryHive::currentConfig},
    {"HKEY_CURRENT_USER", ZRegistryHive::currentUser},
    {"HKEY_USERS", ZRegistryHive::users},
};

// What a registry path names: the hive, the subkey path below its root
// (null for the root itself) and, in value form, the value name.
struct ParsedPath {
    ZRegistryHive hive = ZRegistryHive::localMachine;
    ZRef<ZString> subkeyPath;
    ZRef<ZString> valueName;
};

ZResult parsePath(const ZString* path, bool isValueForm, ParsedPath& out) {
    if (!path)
        return kZErrFail;
    ZRef<ZArray> components = path->pathComponents();
    if (!components || components->count() == 0)
        return kZErrFail;
    // A path that begins with a separator has the separator as its first
    // component, which is no root name.
    ZRef<ZString> first(ZConformsTo<ZString>(components->objectAtIndexUnretained(0)));
    ZRef<ZString> upper = first ? first->uppercaseString() : nullptr;
    bool isRoot = false;
    for (const RootName& root : kRootNames) {
        if (upper && upper->compareCString(root.name, kZStringEncodingUTF8) == 0) {
            out.hive = root.hive;
            isRoot = true;
            break;
        }
    }
    if (!isRoot)
        return kZErrFail;
    uint64_t keyEnd = components->count();
    if (isValueForm) {
        // A value needs a name after the root.
        if (keyEnd < 2)
            return kZErrFail;
        --keyEnd;
        out.valueName.reset(ZConformsTo<ZString>(components->objectAtIndexUnretained(keyEnd)));
    }
    if (keyEnd > 1) {
        ZRef<ZMutableString> subkeyPath = ZMutableString::string();
        if (!subkeyPath)
            return kZErrFail;
        for (uint64_t i = 1; i < keyEnd; ++i) {
            if (i > 1)
                subkeyPath->appendCharacter(u'\\');
            subkeyPath->appendString(ZConformsTo<ZString>(components->objectAtIndexUnretained(i)));
        }
        out.subkeyPath = std::move(subkeyPath);
    }
    return kZOK;
}

ZResult openParsed(const ParsedPath& parsed, bool readOnly, ZRef<ZFileManagerRegistryKey>& out) {
    ZRef<ZRegistryKey> key;
    ZResult result = readOnly ? ZRegistryKey::openKey(parsed.hive, parsed.subkeyPath.get(), key)
                              : ZRegistryKey::createKey(parsed.hive, parsed.subkeyPath.get(), key);
    if (result.failed())
        return result;
    ZRef<ZFileManagerRegistryKey> wrapped = ZFileManagerRegistryKey::keyWithRegistryKey(key.get());
    if (!wrapped)
        return kZErrFail;
    out = std::move(wrapped);
    return kZOK;
}

// The path's components without the last one, joined by "/", and the last
// one. Built from the components, so that paths mixing both separators split
// where the registry path does.
bool splitLast(const ZString* path, ZRef<ZString>& parent, ZRef<ZString>& last) {
    ZRef<ZArray> components = path->pathComponents();
    if (!components || components->count() == 0)
        return false;
    const uint64_t n = components->count();
    ZRef<ZMutableString> joined = ZMutableString::string();
    if (!joined)
        return false;
    for (uint64_t i = 0; i + 1 < n; ++i) {
        if (i > 0)
            joined->appendCharacter(u'/');
        joined->appendString(ZConformsTo<ZString>(components->objectAtIndexUnretained(i)));
    }
    parent = std::move(joined);
    last.reset(ZConformsTo<ZString>(components->objectAtIndexUnretained(n - 1)));
    return last.get() != nullptr;
}

// The text of UTF-16LE bytes without its trailing zero units; an odd last
// byte is no unit and is left out.
ZRef<ZString> stringOfValueBytes(const ZData* data) {
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    size_t count = data->length() / 2;
    std::vector<ZChar> units(count);
    for (size_t i = 0; i < count; ++i)
        units[i] = static_cast<ZChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    while (count > 0 && units[count - 1] == 0)
        --count;
    return ZString::stringWithCharacters(units.data(), count);
}

uint64_t littleEndian(const ZData* data) {
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    uint64_t value = 0;
    for (size_t i = data->length(); i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The registry type and bytes of an object; false for an object of a kind
// the registry does not take.
bool encodeValue(MObject* object, ZRegistryValueType& type, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!object) {
        type = kZRegistryTypeNone;
        return true;
    }
    if (ZString* text = ZConformsTo<ZString>(object)) {
        type = kZRegistryTypeString;
        const ZChar* units = text->characters();
        for (uint64_t i = 0, n = text->length(); i < n; ++i)
            appendLittleEndian(bytes, units[i], 2);
        return true;
    }
    if (ZData* data = ZConformsTo<ZData>(object)) {
        type = kZRegistryTypeBinary;
        const auto* first = static_cast<const uint8_t*>(data->bytes());
        bytes.assign(first, first + data->length());
        return true;
    }
    if (ZNumber* number = ZConformsTo<ZNumber>(object)) {
        if (number->isPositiveInt32OrUInt32()) {
            type = kZRegistryTypeDWord;
            appendLittleEndian(bytes, number->unsignedIntValue(), 4);
        } else {
            type = kZRegistryTypeQWord;
            appendLittleEndian(bytes, static_cast<uint64_t>(number->longLongValue()), 8);
        }
        return true;
    }
    return false;
}

}  // namespace

// ZFileManagerRegistryKey

ZFileManagerRegistryKey::ZFileManagerRegistryKey(ZRegistryKey* key) : m_key(key) {}

ZFileManagerRegistryKey::~ZFileManagerRegistryKey() = default;

ZRef<ZFileManagerRegistryKey> ZFileManagerRegistryKey::keyWithRegistryKey(ZRegistryKey* key) {
    if (!key)
        return nullptr;
    return ZRef<ZFileManagerRegistryKey>(new ZFileManagerRegistryKey(key));
}

void* ZFileManagerRegistryKey::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileManagerRegistryKey, ZObject>(this, name);
}

// ZFileManagerRegistry

ZRef<ZObject> ZFileManagerRegistry::create() { return ZRef<ZObject>(new ZFileManagerRegistry); }

ZRef<ZFileManagerRegistry> ZFileManagerRegistry::manager() {
    return ZRef<ZFileManagerRegistry>(new ZFileManagerRegistry);
}

void* ZFileManagerRegistry::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileManagerRegistry, ZFileManager, MFileManagerValues>(this, name);
}

ZResult ZFileManagerRegistry::openKey(const ZString* path, ZRef<ZFileManagerRegistryKey>& key, bool readOnly,
                                      bool use64BitView) {
    ParsedPath parsed;
    ZResult result = parsePath(path, /*isValueForm=*/false, parsed);
    if (result.failed())
        return result;
    return openParsed(parsed, readOnly, key);
}

ZResult ZFileManagerRegistry::openKeyForValue(const ZString* path, ZRef<ZString>& valueName,
                                              ZRef<ZFileManagerRegistryKey>& key, bool readOnly, bool use64BitView) {
    ParsedPath parsed;
    ZResult result = parsePath(path, /*isValueForm=*/true, parsed);
    if (result.failed())
        return result;
    result = openParsed(parsed, readOnly, key);
    if (result.failed())
        return result;
    valueName = std::move(parsed.valueName);
    return kZOK;
}

ZRef<ZObject> ZFileManagerRegistry::readValue(ZFileManagerRegistryKey* key, const ZString* valueName) {
    if (!key || !valueName)
        return nullptr;
    ZRegistryValueType type = kZRegistryTypeNone;
    ZRef<ZData> data;
    if (key->registryKey()->queryValue(valueName, &type, &data).failed() || !data)
        return nullptr;
    switch (type) {
    case kZRegistryTypeString:
    case kZRegistryTypeExpandString:
    case kZRegistryTypeMultiString:
        return stringOfValueBytes(data.get());
    case kZRegistryTypeBinary:
        return ZMutableData::dataWithBytes(data->bytes(), data->length());
    case kZRegistryTypeDWord:
    case kZRegistryTypeDWordBigEndian: {
        // Exactly four bytes: a shorter value would leave bytes undefined.
        if (data->length() != 4)
            return nullptr;
        uint32_t value = static_cast<uint32_t>(littleEndian(data.get()));
        if (type == kZRegistryTypeDWordBigEndian)
            value = __builtin_bswap32(value);
        return ZNumber::numberWithUnsignedInt(value);
    }
    case kZRegistryTypeQWord:
        if (data->length() != 8)
            return nullptr;
        return ZNumber::numberWithUnsignedLongLong(littleEndian(data.get()));
    default:
        return nullptr;
    }
}

ZRef<ZObject> ZFileManagerRegistry::valueAtPath(const ZString* path) {
    return valueAtPath(path, /*use64BitView=*/false);
}

ZRef<ZObject> ZFileManagerRegistry::valueAtPath(const ZString* path, bool use64BitView) {
    ZRef<ZString> name;
    ZRef<ZFileManagerRegistryKey> key;
    if (openKeyForValue(path, name, key, /*readOnly=*/true, use64BitView).failed())
        return nullptr;
    return readValue(key.get(), name.get());
}

ZResult ZFileManagerRegistry::setValueAtPath(MObject* object, const ZString* path) {
    return writeValueAtPath(object, path, /*isPublic=*/false);
}

ZResult ZFileManagerRegistry::setPublicValueAtPath(MObject* object, const ZString* path) {
    return writeValueAtPath(object, path, /*isPublic=*/true);
}

ZResult ZFileManagerRegistry::writeValueAtPath(MObject* object, const ZString* path, bool isPublic) {
    // The object is checked first, so that a refused one creates no keys.
    ZRegistryValueType type = kZRegistryTypeNone;
    std::vector<uint8_t> bytes;
    if (!encodeValue(object, type, bytes))
        return kZErrFail;
    ZRef<ZString> name;
    ZRef<ZFileManagerRegistryKey> key;
    ZResult result = openKeyForValue(path, name, key, /*readOnly=*/false, /*use64BitView=*/false);
    if (result.failed())
        return result;
    ZRegistryKey* registryKey = key->registryKey();
    return isPublic ? registryKey->setPublicValue(name.get(), type, bytes.data(), bytes.size())
                    : registryKey->setValue(name.get(), type, bytes.data(), bytes.size());
}

ZResult ZFileManagerRegistry::replaceValuesAtPath(const ZString* keyPath, const ZDictionary* values) {
    // Every value is encoded first, so that a refused one writes nothing.
    std::vector<ZRegistryValueRecord> records;
    ZRef<ZMutableArray> names = values ? values->allKeys() : ZMutableArray::array();
    if (!names)
        return kZErrFail;
    records.resize(names->count());
    for (uint64_t i = 0, n = names->count(); i < n; ++i) {
        ZString* name = ZConformsTo<ZString>(names->objectAtIndexUnretained(i));
        ZRef<ZObject> value = name ? values->objectForKey(name) : nullptr;
        if (!value || !encodeValue(value.get(), records[i].type, records[i].data))
            return kZErrFail;
        records[i].name.assign(reinterpret_cast<const char16_t*>(name->characters()), name->length());
    }
    ZRef<ZFileManagerRegistryKey> key;
    ZResult result = openKey(keyPath, key, /*readOnly=*/false, /*use64BitView=*/false);
    if (result.failed())
        return result;
    return key->registryKey()->replaceContents(records);
}

ZResult ZFileManagerRegistry::removePublicValueAtPath(const ZString* path) {
    ZRef<ZString> name;
    ZRef<ZFileManagerRegistryKey> key;
    ZResult result = openKeyForValue(path, name, key, /*readOnly=*/false, /*use64BitView=*/false);
    if (result.failed())
        return result;
    return key->registryKey()->deletePublicValue(name.get());
}

ZRef<ZData> ZFileManagerRegistry::contentsAtPath(const ZString* path) {
    ZRef<ZObject> value = valueAtPath(path);
    return ZRef<ZData>(ZConformsTo<ZData>(value));
}

ZResult ZFileManagerRegistry::createFileAtPath(const ZString* path, const ZData* data) {
    // No data is nothing to write: an existing value is left as it is.
    if (!data)
        return kZErrFail;
    return setValueAtPath(const_cast<ZData*>(data), path);
}

ZResult ZFileManagerRegistry::createDirectoryAtPath(const ZString* path, bool) {
    ZRef<ZFileManagerRegistryKey> key;
    return openKey(path, key, /*readOnly=*/false, /*use64BitView=*/false);
}

bool ZFileManagerRegistry::fileExistsAtPathWithOption(const ZString* path, bool, bool* isDirectory) {
    ZRef<ZFileManagerRegistryKey> key;
    if (openKey(path, key, /*readOnly=*/true, /*use64BitView=*/false).ok()) {
        if (isDirectory)
            *isDirectory = true;
        return true;
    }
    ZRef<ZString> name;
    if (openKeyForValue(path, name, key, /*readOnly=*/true, /*use64BitView=*/false).ok() &&
        key->registryKey()->queryValue(name.get(), nullptr, nullptr).ok()) {
        if (isDirectory)
            *isDirectory = false;
        return true;
    }
    return false;
}

bool ZFileManagerRegistry::isSymbolicLinkAtPath(const ZString*) { return false; }

ZRef<ZDictionary> ZFileManagerRegistry::attributesOfItemAtPath(const ZString*, ZRef<ZError>*) { return nullptr; }

ZResult ZFileManagerRegistry::setAttributes(const ZDictionary*, const ZString*) { return kZErrFail; }

ZResult ZFileManagerRegistry::removeItemAtPath(const ZString* path) {
    bool isKey = false;
    if (!path || !fileExistsAtPathWithOption(path, /*option=*/true, &isKey))
        return kZErrFail;
    ZRef<ZString> parentPath;
    ZRef<ZString> name;
    if (!splitLast(path, parentPath, name))
        return kZErrFail;
    if (isKey)
        return removeKey(path, parentPath.get(), name.get(), 0);
    ZRef<ZFileManagerRegistryKey> parent;
    ZResult result = openKey(parentPath.get(), parent, /*readOnly=*/false, /*use64BitView=*/false);
    if (result.failed())
        return result;
    return parent->registryKey()->deleteValue(name.get());
}

ZResult ZFileManagerRegistry::removeKey(const ZString* path, const ZString* parentPath, const ZString* name,
                                        uint32_t depth) {
    // The registry holds no deeper keys; a deeper walk would be a fault.
    if (depth > kZRegistryMaximumDepth)
        return kZErrFail;
    ZRef<ZFileManagerRegistryKey> parent;
    // A root key has no parent to be removed from: the open fails.
    ZResult result = openKey(parentPath, parent, /*readOnly=*/false, /*use64BitView=*/false);
    if (result.failed())
        return result;
    if (parent->registryKey()->deleteSubkey(name).ok())
        return kZOK;
    // A key with subkeys is not deleted at once: remove them first.
    ZRef<ZFileManagerRegistryKey> key;
    result = openKey(path, key, /*readOnly=*/true, /*use64BitView=*/false);
    if (result.failed())
        return result;
    ZRef<ZString> removedName;
    for (;;) {
        ZRef<ZArray> subkeys;
        result = key->registryKey()->subkeyNames(subkeys);
        if (result.failed())
            return result;
        if (subkeys->count() == 0)
            break;
        ZRef<ZString> subkey(ZConformsTo<ZString>(subkeys->objectAtIndexUnretained(0)));
        // A subkey that comes back as soon as it was removed is being made
        // again elsewhere; stop rather than loop.
        if (removedName && ZStringsEqual(removedName.get(), subkey.get()))
            return kZErrFail;
        ZRef<ZString> subkeyPath = path->stringByAppendingString(ZString::constant("/").get())
                                       ->stringByAppendingString(subkey.get());
        result = removeKey(subkeyPath.get(), path, subkey.get(), depth + 1);
        if (result.failed())
            return result;
        removedName = std::move(subkey);
    }
    // When the key had no subkeys, its delete failed for another reason.
    if (!removedName)
        return kZErrFail;
    return parent->registryKey()->deleteSubkey(name);
}

ZRef<ZArray> ZFileManagerRegistry::contentsOfDirectoryAtPath(const ZString* path, ZRef<ZError>* error) {
    ZRef<ZFileManagerRegistryKey> key;
    ZResult result = openKey(path, key, /*readOnly=*/true, /*use64BitView=*/false);
    if (result.failed()) {
        if (error)
            *error = ZError::errorWithCode(result, nullptr);
        return nullptr;
    }
    ZRef<ZArray> subkeys;
    ZRef<ZArray> values;
    if (key->registryKey()->subkeyNames(subkeys).failed() || key->registryKey()->valueNames(values).failed())
        return nullptr;
    ZRef<ZMutableArray> names = ZMutableArray::arrayWithArray(subkeys.get());
    if (!names || names->addObjectsFromArray(values.get()).failed())
        return nullptr;
    return names;
}

ZResult ZFileManagerRegistry::openEnumeratorAtPath(const ZString*, ZRef<ZDirectoryEnumerator>&) {
    return kZErrNotImplemented;
}

ZResult ZFileManagerRegistry::copyItemAtPath(const ZString*, const ZString*) { return kZErrFail; }

ZResult ZFileManagerRegistry::moveItemAtPath(const ZString*, const ZString*) { return kZErrFail; }

ZResult ZFileManagerRegistry::createSymbolicLinkAtPath(const ZString*, const ZString*) { return kZErrFail; }

ZResult ZFileManagerRegistry::destinationOfSymbolicLinkAtPath(const ZString*, ZRef<ZString>&) {
    return kZErrNotImplemented;
}

#include "Platform/Registry/ZRegistryKey.h"

#include <new>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Registry/ZRegistryHiveFile.h"

Z_DEFINE_CLASS_NAME(ZRegistryKey);

namespace {

using Path = std::vector<std::u16string>;

std::u16string units(const ZString* text) {
    if (!text)
        return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(text->characters()), text->length());
}

ZRef<ZString> stringOf(const std::u16string& text) {
    return ZString::stringWithCharacters(reinterpret_cast<const ZChar*>(text.data()), text.size());
}

// Splits a backslash-separated subkey path into its names; null or empty is
// the key itself.
ZResult splitPath(const ZString* subkeyPath, Path& out) {
    out.clear();
    const std::u16string text = units(subkeyPath);
    if (text.empty())
        return kZOK;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u'\\', start);
        std::u16string name = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (!ZRegistryIsValidKeyName(name))
            return kZErrInvalidArguments;
        out.push_back(std::move(name));
        if (out.size() > kZRegistryMaximumDepth)
            return kZErrInvalidArguments;
        if (end == std::u16string::npos)
            return kZOK;
        start = end + 1;
    }
}

ZRegistryKeyRecord* findKey(ZRegistryKeyRecord& root, const Path& path) {
    ZRegistryKeyRecord* key = &root;
    for (const std::u16string& name : path) {
        key = key->findSubkey(name);
        if (!key)
            return nullptr;
    }
    return key;
}

}  // namespace

ZRegistryKey::ZRegistryKey(ZRegistryHive hive, std::vector<std::u16string> path, bool isWritable)
    : m_hive(hive), m_path(std::move(path)), m_isWritable(isWritable) {}

ZRegistryKey::~ZRegistryKey() = default;

void* ZRegistryKey::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZRegistryKey*>(this);
    return ZObject::conformsTo(name);
}

ZResult ZRegistryKey::openKey(ZRegistryHive hive, const ZString* subkeyPath, ZRef<ZRegistryKey>& out) {
    Path path;
    ZResult result = splitPath(subkeyPath, path);
    if (result.failed())
        return result;
    ZRegistryKeyRecord root;
    result = ZRegistryHiveFile::read(hive, root);
    if (result.failed())
        return result;
    if (!findKey(root, path))
        return kZErrFileNotFound;
    ZRef<ZRegistryKey> key(new (std::nothrow) ZRegistryKey(hive, std::move(path), /*isWritable=*/false));
    if (!key)
        return kZErrFail;
    out = std::move(key);
    return kZOK;
}

ZResult ZRegistryKey::createKey(ZRegistryHive hive, const ZString* subkeyPath, ZRef<ZRegistryKey>& out) {
    Path path;
    ZResult result = splitPath(subkeyPath, path);
    if (result.failed())
        return result;
    // Taking the lock also proves that the hive may be written.
    ZRegistryHiveFile file;
    result = file.begin(hive);
    if (result.failed())
        return result;
    bool isChanged = false;
    ZRegistryKeyRecord* key = &file.root();
    for (const std::u16string& name : path) {
        ZRegistryKeyRecord* next = key->findSubkey(name);
        if (!next) {
            next = key->addSubkey(name);
            isChanged = true;
        }
        key = next;
    }
    if (isChanged) {
        result = file.commit();
        if (result.failed())
            return result;
    }
    ZRef<ZRegistryKey> opened(new (std::nothrow) ZRegistryKey(hive, std::move(path), /*isWritable=*/true));
    if (!opened)
        return kZErrFail;
    out = std::move(opened);
    return kZOK;
}

ZResult ZRegistryKey::queryValue(const ZString* name, ZRegistryValueType* type, ZRef<ZData>* data) {
    ZRegistryKeyRecord root;
    ZResult result = ZRegistryHiveFile::read(m_hive, root);
    if (result.failed())
        return result;
    ZRegistryKeyRecord* key = findKey(root, m_path);
    if (!key)
        return kZErrFileNotFound;
    ZRegistryValueRecord* value = key->findValue(units(name));
    if (!value)
        return kZErrFileNotFound;
    if (data) {
        ZRef<ZData> bytes = ZData::dataWithBytes(value->data.data(), value->data.size());
        if (!bytes)
            return kZErrFail;
        *data = std::move(bytes);
    }
    if (type)
        *type = value->type;
    return kZOK;
}

ZResult ZRegistryKey::setValue(const ZString* name, ZRegistryValueType type, const void* bytes, size_t length) {
    if (!m_isWritable)
        return kZErrFileAccessDenied;
    const std::u16string valueName = units(name);
    if (valueName.size() > kZRegistryMaximumValueNameLength || length > 0xFFFFFFFFu || (length > 0 && !bytes))
        return kZErrInvalidArguments;
    ZRegistryHiveFile file;
    ZResult result = file.begin(m_hive);
    if (result.failed())
        return result;
    ZRegistryKeyRecord* key = findKey(file.root(), m_path);
    if (!key)
        return kZErrFileNotFound;
    ZRegistryValueRecord* value = key->findValue(valueName);
    if (!value) {
        key->values.emplace_back();
        value = &key->values.back();
        value->name = valueName;
    }
    value->type = type;
    const auto* first = static_cast<const uint8_t*>(bytes);
    value->data.assign(first, first + length);
    return file.commit();
}

ZResult ZRegistryKey::deleteValue(const ZString* name) {
    if (!m_isWritable)
        return kZErrFileAccessDenied;
    ZRegistryHiveFile file;
    ZResult result = file.begin(m_hive);
    if (result.failed())
        return result;
    ZRegistryKeyRecord* key = findKey(file.root(), m_path);
    if (!key || !key->removeValue(units(name)))
        return kZErrFileNotFound;
    return file.commit();
}

ZResult ZRegistryKey::deleteSubkey(const ZString* subkeyPath) {
    if (!m_isWritable)
        return kZErrFileAccessDenied;
    Path path;
    ZResult result = splitPath(subkeyPath, path);
    if (result.failed())
        return result;
    // The key itself is not deleted through itself.
    if (path.empty() || m_path.size() + path.size() > kZRegistryMaximumDepth)
        return kZErrInvalidArguments;
    ZRegistryHiveFile file;
    result = file.begin(m_hive);
    if (result.failed())
        return result;
    Path parentPath = m_path;
    parentPath.insert(parentPath.end(), path.begin(), path.end() - 1);
    ZRegistryKeyRecord* parent = findKey(file.root(), parentPath);
    ZRegistryKeyRecord* target = parent ? parent->findSubkey(path.back()) : nullptr;
    if (!target)
        return kZErrFileNotFound;
    if (!target->subkeys.empty())
        return kZErrFileAccessDenied;
    parent->removeSubkey(path.back());
    return file.commit();
}

ZResult ZRegistryKey::subkeyNames(ZRef<ZArray>& out) {
    ZRegistryKeyRecord root;
    ZResult result = ZRegistryHiveFile::read(m_hive, root);
    if (result.failed())
        return result;
    ZRegistryKeyRecord* key = findKey(root, m_path);
    if (!key)
        return kZErrFileNotFound;
    ZRef<ZMutableArray> names = ZMutableArray::array();
    if (!names)
        return kZErrFail;
    for (const auto& subkey : key->subkeys) {
        ZRef<ZString> name = stringOf(subkey->name);
        if (!name || names->addObject(name.get()).failed())
            return kZErrFail;
    }
    out = std::move(names);
    return kZOK;
}

ZResult ZRegistryKey::valueNames(ZRef<ZArray>& out) {
    ZRegistryKeyRecord root;
    ZResult result = ZRegistryHiveFile::read(m_hive, root);
    if (result.failed())
        return result;
    ZRegistryKeyRecord* key = findKey(root, m_path);
    if (!key)
        return kZErrFileNotFound;
    ZRef<ZMutableArray> names = ZMutableArray::array();
    if (!names)
        return kZErrFail;
    for (const ZRegistryValueRecord& value : key->values) {
        ZRef<ZString> name = stringOf(value.name);
        if (!name || names->addObject(name.get()).failed())
            return kZErrFail;
    }
    out = std::move(names);
    return kZOK;
}

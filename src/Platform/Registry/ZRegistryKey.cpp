#include "Platform/Registry/ZRegistryKey.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <set>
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

// Reads the hive into root and finds the key at path in it.
ZResult readKey(ZRegistryHive hive, const Path& path, ZRegistryKeyRecord& root, ZRegistryKeyRecord*& key) {
    ZResult result = ZRegistryHiveFile::read(hive, root);
    if (result.failed())
        return result;
    key = findKey(root, path);
    if (!key)
        return kZErrFileNotFound;
    return kZOK;
}

// Creates or replaces the named value of the key record.
void storeValue(ZRegistryKeyRecord& key, const std::u16string& name, ZRegistryValueType type, const void* bytes,
                size_t length) {
    ZRegistryValueRecord* value = key.findValue(name);
    if (!value) {
        key.values.emplace_back();
        value = &key.values.back();
        value->name = name;
    }
    value->type = type;
    const auto* first = static_cast<const uint8_t*>(bytes);
    value->data.assign(first, first + length);
}

// Whether the key record holds the named value with that type and bytes.
bool holdsValue(ZRegistryKeyRecord& key, const std::u16string& name, ZRegistryValueType type, const void* bytes,
                size_t length) {
    const ZRegistryValueRecord* value = key.findValue(name);
    return value && value->type == type && value->data.size() == length &&
           (length == 0 || std::memcmp(value->data.data(), bytes, length) == 0);
}

// Takes the hive's write lock through file and finds the key at path in it.
ZResult beginKey(ZRegistryHive hive, const Path& path, ZRegistryHiveFile& file, ZRegistryKeyRecord*& key) {
    ZResult result = file.begin(hive);
    if (result.failed())
        return result;
    key = findKey(file.root(), path);
    if (!key)
        return kZErrFileNotFound;
    return kZOK;
}

// An array of the records' names, each given by nameOf(record).
template <typename Records, typename NameOf>
ZResult arrayOfNames(const Records& records, NameOf nameOf, ZRef<ZArray>& out) {
    ZRef<ZMutableArray> names = ZMutableArray::array();
    if (!names)
        return kZErrFail;
    for (const auto& record : records) {
        ZRef<ZString> name = stringOf(nameOf(record));
        if (!name || names->addObject(name.get()).failed())
            return kZErrFail;
    }
    out = std::move(names);
    return kZOK;
}

}  // namespace

ZRegistryKey::ZRegistryKey(ZRegistryHive hive, std::vector<std::u16string> path, bool isWritable)
    : m_hive(hive), m_path(std::move(path)), m_isWritable(isWritable) {}

ZRegistryKey::~ZRegistryKey() = default;

void* ZRegistryKey::conformsTo(ZClassName name) { return ZConformsToChain<ZRegistryKey, ZObject>(this, name); }

ZResult ZRegistryKey::openKey(ZRegistryHive hive, const ZString* subkeyPath, ZRef<ZRegistryKey>& out) {
    Path path;
    ZResult result = splitPath(subkeyPath, path);
    if (result.failed())
        return result;
    ZRegistryKeyRecord root;
    ZRegistryKeyRecord* found = nullptr;
    result = readKey(hive, path, root, found);
    if (result.failed())
        return result;
    return makeKey(hive, std::move(path), /*isWritable=*/false, out);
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
    return makeKey(hive, std::move(path), /*isWritable=*/true, out);
}

ZResult ZRegistryKey::makeKey(ZRegistryHive hive, Path path, bool isWritable, ZRef<ZRegistryKey>& out) {
    ZRef<ZRegistryKey> key(new ZRegistryKey(hive, std::move(path), isWritable));
    out = std::move(key);
    return kZOK;
}

ZResult ZRegistryKey::queryValue(const ZString* name, ZRegistryValueType* type, ZRef<ZData>* data) {
    ZRegistryKeyRecord root;
    ZRegistryKeyRecord* key = nullptr;
    ZResult result = readKey(m_hive, m_path, root, key);
    if (result.failed())
        return result;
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
    ZRegistryKeyRecord* key = nullptr;
    ZResult result = beginKey(m_hive, m_path, file, key);
    if (result.failed())
        return result;
    storeValue(*key, valueName, type, bytes, length);
    return file.commit();
}

ZResult ZRegistryKey::setPublicValue(const ZString* name, ZRegistryValueType type, const void* bytes,
                                     size_t length) {
    if (!m_isWritable)
        return kZErrFileAccessDenied;
    const std::u16string valueName = units(name);
    if (valueName.size() > kZRegistryMaximumValueNameLength || length > 0xFFFFFFFFu || (length > 0 && !bytes))
        return kZErrInvalidArguments;
    // Set again at every start of the programs, the value is written only
    // where it differs; a look without the lock settles the common case.
    ZRegistryKeyRecord current;
    ZRegistryKeyRecord* key = nullptr;
    if (readKey(m_hive, m_path, current, key).failed() || !holdsValue(*key, valueName, type, bytes, length)) {
        ZRegistryHiveFile file;
        ZResult result = beginKey(m_hive, m_path, file, key);
        if (result.failed())
            return result;
        if (!holdsValue(*key, valueName, type, bytes, length)) {
            storeValue(*key, valueName, type, bytes, length);
            result = file.commit();
            if (result.failed())
                return result;
        }
    }
    // Only root's copy is trusted by readers; a copy another user wrote would
    // be ignored, so none is written.
    if (m_hive != ZRegistryHive::localMachine || geteuid() != 0)
        return kZOK;
    ZRegistryKeyRecord published;
    if (ZRegistryHiveFile::readPublicCopy(published).ok()) {
        ZRegistryKeyRecord* publishedKey = findKey(published, m_path);
        if (publishedKey && holdsValue(*publishedKey, valueName, type, bytes, length))
            return kZOK;
    }
    ZRegistryHiveFile copy;
    const ZResult result = copy.beginPublicCopy();
    if (result.failed())
        return result;
    ZRegistryKeyRecord* copyKey = &copy.root();
    for (const std::u16string& keyName : m_path) {
        copyKey = copyKey->addSubkey(keyName);
        if (!copyKey)
            return kZErrFail;
    }
    if (holdsValue(*copyKey, valueName, type, bytes, length))
        return kZOK;
    storeValue(*copyKey, valueName, type, bytes, length);
    return copy.commit();
}

ZResult ZRegistryKey::deleteValue(const ZString* name) {
    if (!m_isWritable)
        return kZErrFileAccessDenied;
    ZRegistryHiveFile file;
    ZRegistryKeyRecord* key = nullptr;
    ZResult result = beginKey(m_hive, m_path, file, key);
    if (result.failed())
        return result;
    if (!key->removeValue(units(name)))
        return kZErrFileNotFound;
    return file.commit();
}

ZResult ZRegistryKey::deletePublicValue(const ZString* name) {
    ZResult result = deleteValue(name);
    if ((result.failed() && result != kZErrFileNotFound) || m_hive != ZRegistryHive::localMachine || geteuid() != 0)
        return result;
    ZRegistryKeyRecord published;
    if (ZRegistryHiveFile::readPublicCopy(published).failed())
        return result;  // no copy, or one readers ignore: nothing to withdraw
    ZRegistryKeyRecord* publishedKey = findKey(published, m_path);
    if (!publishedKey || !publishedKey->findValue(units(name)))
        return result;
    ZRegistryHiveFile copy;
    ZResult opened = copy.beginPublicCopy();
    if (opened.failed())
        return opened;
    ZRegistryKeyRecord* copyKey = findKey(copy.root(), m_path);
    if (!copyKey || !copyKey->removeValue(units(name)))
        return result;
    return copy.commit();
}

ZResult ZRegistryKey::replaceContents(const std::vector<ZRegistryValueRecord>& values) {
    if (!m_isWritable)
        return kZErrFileAccessDenied;
    for (const ZRegistryValueRecord& value : values) {
        if (value.name.size() > kZRegistryMaximumValueNameLength || value.data.size() > 0xFFFFFFFFu)
            return kZErrInvalidArguments;
    }
    ZRegistryHiveFile file;
    ZRegistryKeyRecord* key = nullptr;
    ZResult result = beginKey(m_hive, m_path, file, key);
    if (result.failed())
        return result;
    std::set<std::u16string> wanted;
    for (const ZRegistryValueRecord& value : values)
        wanted.insert(ZRegistryFoldName(value.name));
    // Values already there keep their place, in their old order; new ones
    // follow in the order given (storeValue replaces or appends).
    std::vector<ZRegistryValueRecord> kept;
    kept.reserve(values.size());
    for (ZRegistryValueRecord& old : key->values) {
        if (wanted.count(ZRegistryFoldName(old.name)))
            kept.push_back(std::move(old));
    }
    key->values = std::move(kept);
    for (const ZRegistryValueRecord& value : values)
        storeValue(*key, value.name, value.type, value.data.data(), value.data.size());
    key->subkeys.clear();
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
    ZRegistryKeyRecord* key = nullptr;
    ZResult result = readKey(m_hive, m_path, root, key);
    if (result.failed())
        return result;
    auto nameOf = [](const auto& subkey) -> const std::u16string& { return subkey->name; };
    return arrayOfNames(key->subkeys, nameOf, out);
}

ZResult ZRegistryKey::valueNames(ZRef<ZArray>& out) {
    ZRegistryKeyRecord root;
    ZRegistryKeyRecord* key = nullptr;
    ZResult result = readKey(m_hive, m_path, root, key);
    if (result.failed())
        return result;
    auto nameOf = [](const ZRegistryValueRecord& value) -> const std::u16string& { return value.name; };
    return arrayOfNames(key->values, nameOf, out);
}

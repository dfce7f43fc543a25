// ZFileManagerRegistry: the registry seen through the file manager's
// vocabulary. A key is a directory, a value is a file, and reading or writing
// a value gives or takes ordinary objects.
//
// Paths: the components (split by the path operations, so "/" and "\" both
// separate) are a root name, compared without regard to case, one of
// "HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG",
// "HKEY_CURRENT_USER", "HKEY_USERS", then key names. A path naming a value
// ends with the value name. A path that begins with a separator, names
// another root, or has no components fails with -1.
//
// Values read as: strings (types 1, 2, 7) a ZString without trailing zero
// units (the items of a multi-string stay separated by zero units), binary a
// ZData, DWORD (either byte order) and QWORD a ZNumber from the unsigned
// factories, any other type null. Written as: ZString a string of its units
// without a terminating zero, ZData binary, a ZNumber of type int32 above 0 or
// uint32 a DWORD, any other ZNumber a QWORD of its 64-bit integer value, null
// an empty REG_NONE value; other objects are refused with -1.
//
// Registered by name ("ZFileManagerRegistry"); never the default manager.
// It keeps no state: one object may be shared by threads.
#pragma once

#include "ArborFoundation/Files/ZFileManager.h"

class ZRegistryKey;

// One open registry key, released by the operation that opened it.
class ZFileManagerRegistryKey : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZFileManagerRegistryKey> keyWithRegistryKey(ZRegistryKey* key);

    void* conformsTo(ZClassName name) override;
    ZRegistryKey* registryKey() const { return m_key.get(); }

protected:
    explicit ZFileManagerRegistryKey(ZRegistryKey* key);
    ~ZFileManagerRegistryKey() override;

private:
    ZRef<ZRegistryKey> m_key;
};

class ZFileManagerRegistry : public ZFileManager, public MFileManagerValues {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZFileManagerRegistry> manager();
    // The registry's creator.
    static ZRef<ZObject> create();

    // "ZFileManagerRegistry", then the ZFileManager answers, then
    // "MFileManagerValues".
    void* conformsTo(ZClassName name) override;

    // Opens the key the path names, for reading (readOnly) or for changing,
    // creating every missing key on the way. The 64-bit view flag is
    // accepted and has no effect: there is one view. kZOK with key replaced,
    // or the failure with key untouched.
    ZResult openKey(const ZString* path, ZRef<ZFileManagerRegistryKey>& key, bool readOnly, bool use64BitView);
    // The same for the key of a value path; valueName gets the last
    // component.
    ZResult openKeyForValue(const ZString* path, ZRef<ZString>& valueName, ZRef<ZFileManagerRegistryKey>& key,
                            bool readOnly, bool use64BitView);
    // The value's object as the class comment describes, or null when the
    // key or name is missing, the value is missing or of another type.
    ZRef<ZObject> readValue(ZFileManagerRegistryKey* key, const ZString* valueName);

    // The value when it is a ZData, else null.
    ZRef<ZData> contentsAtPath(const ZString* path) override;
    // setValueAtPath with the data; -1 for null data, without writing.
    ZResult createFileAtPath(const ZString* path, const ZData* data) override;
    // Opens the key for changing: missing keys are always created, whatever
    // the flag says.
    ZResult createDirectoryAtPath(const ZString* path, bool withIntermediateDirectories) override;
    // A key (isDirectory true) or a value of any type (isDirectory false).
    bool fileExistsAtPathWithOption(const ZString* path, bool option, bool* isDirectory) override;
    bool isSymbolicLinkAtPath(const ZString* path) override;
    ZRef<ZDictionary> attributesOfItemAtPath(const ZString* path, ZRef<ZError>* error) override;
    ZResult setAttributes(const ZDictionary* attributes, const ZString* path) override;
    // Removes a value, or a key with its whole subtree; -1 for a missing one.
    ZResult removeItemAtPath(const ZString* path) override;
    // The subkey names, then the value names (the unnamed value as ""), or
    // null with the error when the key cannot be opened.
    ZRef<ZArray> contentsOfDirectoryAtPath(const ZString* path, ZRef<ZError>* error) override;
    ZResult openEnumeratorAtPath(const ZString* path, ZRef<ZDirectoryEnumerator>& out) override;
    ZResult copyItemAtPath(const ZString* source, const ZString* destination) override;
    ZResult moveItemAtPath(const ZString* source, const ZString* destination) override;
    ZResult createSymbolicLinkAtPath(const ZString* path, const ZString* destination) override;
    ZResult destinationOfSymbolicLinkAtPath(const ZString* path, ZRef<ZString>& destination) override;

    // The value at the path, read in the process's own view.
    ZRef<ZObject> valueAtPath(const ZString* path) override;
    // Writes the object as the value at the path, creating missing keys.
    ZResult setValueAtPath(MObject* object, const ZString* path) override;
    // setValueAtPath that also places the value in the machine hive's public
    // copy (ZRegistryKey::setPublicValue): for values every user may read.
    ZResult setPublicValueAtPath(MObject* object, const ZString* path);
    // Makes the key at keyPath (created when missing) hold exactly the
    // dictionary's entries as values, named by its keys (ZString) and written
    // as setValueAtPath writes them, in the dictionary's key order; every
    // other value and every subkey is removed. One replacement of the hive
    // file (ZRegistryKey::replaceContents). -1 without writing anything when
    // a key is no string or a value has no registry form.
    ZResult replaceValuesAtPath(const ZString* keyPath, const ZDictionary* values);
    // Removes the value at the path, from the machine hive's public copy too
    // (ZRegistryKey::deletePublicValue).
    ZResult removePublicValueAtPath(const ZString* path);
    // valueAtPath with the view flag (which has no effect here).
    ZRef<ZObject> valueAtPath(const ZString* path, bool use64BitView);

protected:
    ZFileManagerRegistry() = default;
    ~ZFileManagerRegistry() override = default;

private:
    // setValueAtPath, into the public copy too when isPublic.
    ZResult writeValueAtPath(MObject* object, const ZString* path, bool isPublic);
    // Removes the key at path (its parent is parentPath, its name name),
    // subkeys first.
    ZResult removeKey(const ZString* path, const ZString* parentPath, const ZString* name, uint32_t depth);
};

// The file form of one registry hive, and the tree it holds in memory.
//
// A hive file is "TLVREG" 0 1, then the root key record; every number is a
// 32-bit little-endian count:
//   key:   name length (UTF-16 units), name units, value count, values,
//          subkey count, subkey records
//   value: name length, name units, type, data length, data bytes
// The decoder checks every count against the bytes left before using it and
// refuses trees deeper than the registry allows.
//
// Used by ZRegistryKey; one thread at a time per tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "Platform/Registry/ZRegistryKey.h"

// Limits of names and depth, those of the Windows registry.
inline constexpr size_t kZRegistryMaximumKeyNameLength = 255;
inline constexpr size_t kZRegistryMaximumValueNameLength = 16383;
inline constexpr size_t kZRegistryMaximumDepth = 512;

// The name with every unit upper-cased, as names are compared.
std::u16string ZRegistryFoldName(const std::u16string& name);
// A key name the registry accepts: 1 to 255 units, no backslash (the path
// separator), no zero unit, and, so that no name could ever step outside its
// place if it reached a file-system path, no "/" and neither "." nor "..".
bool ZRegistryIsValidKeyName(const std::u16string& name);

struct ZRegistryValueRecord {
    std::u16string name;
    ZRegistryValueType type = kZRegistryTypeNone;
    std::vector<uint8_t> data;
};

struct ZRegistryKeyRecord {
    std::u16string name;
    std::vector<ZRegistryValueRecord> values;                // in the order first set
    std::vector<std::unique_ptr<ZRegistryKeyRecord>> subkeys;  // ordered by folded name

    // The subkey or value of that name (compared folded), or null.
    ZRegistryKeyRecord* findSubkey(const std::u16string& name) const;
    ZRegistryValueRecord* findValue(const std::u16string& name);
    // The subkey of that name, made (with the name as given) when missing.
    ZRegistryKeyRecord* addSubkey(const std::u16string& name);
    // Removes the subkey or value of that name; false when there is none.
    bool removeSubkey(const std::u16string& name);
    bool removeValue(const std::u16string& name);
};

// The bytes of a hive file for the tree.
std::vector<uint8_t> ZRegistryEncodeHive(const ZRegistryKeyRecord& root);
// The tree of a hive file: kZOK, or kZErrFileIO for bytes that are not one
// complete, valid hive.
ZResult ZRegistryDecodeHive(const uint8_t* bytes, size_t length, ZRegistryKeyRecord& root);

// The hive's file in its folder.
//
// HKEY_LOCAL_MACHINE also has a public copy: the machine hive is closed to
// users (it holds secrets), so the few values every user may read are copied
// by root into a hive of their own in the folder "<machine folder>.public"
// (mode 0755, the file 0644). A process that may not read the machine hive
// reads the public copy instead, but only one that is root's, no link, and
// not writable by group or others; any other is ignored.
class ZRegistryHiveFile {
public:
    // The current tree of the hive, without a lock. A hive without a file (or
    // without a folder) is an empty root key. For HKEY_LOCAL_MACHINE, when
    // the hive may not be read, the public copy's tree (the access failure
    // when there is no trusted copy).
    static ZResult read(ZRegistryHive hive, ZRegistryKeyRecord& root);
    // The public copy's tree: kZErrFileNotFound when there is no copy,
    // kZErrFileAccessDenied for a copy that is not trusted as described above.
    static ZResult readPublicCopy(ZRegistryKeyRecord& root);

    // A change of the hive: begin takes the hive's lock (making the folder
    // when needed) and reads the tree; commit writes the changed tree and
    // replaces the file; the lock goes with the object.
    ZRegistryHiveFile() = default;
    ~ZRegistryHiveFile();
    ZRegistryHiveFile(const ZRegistryHiveFile&) = delete;
    ZRegistryHiveFile& operator=(const ZRegistryHiveFile&) = delete;

    ZResult begin(ZRegistryHive hive);
    // The same for the public copy of HKEY_LOCAL_MACHINE; its file is written
    // readable by everyone. A copy readers would not trust is read as an
    // empty tree, so that the commit replaces it.
    ZResult beginPublicCopy();
    ZRegistryKeyRecord& root() { return m_root; }
    ZResult commit();

private:
    // Locks, clears stale temporary files and reads the tree of the file in
    // m_folder named m_fileName.
    ZResult lockAndRead();

    std::string m_folder;    // the hive's folder
    std::string m_fileName;  // the hive file's name in it
    int m_lockFd = -1;       // holds the exclusive lock while open
    bool m_isPublic = false; // the public copy: files readable by everyone
    ZRegistryKeyRecord m_root;
};

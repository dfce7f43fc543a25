// The registry: a store of keys and typed values in five hives, kept in
// files, with the behaviour programs expect of the Windows registry.
//
// - Keys form a tree below each hive's root key; a key holds subkeys and
//   values. Key and value names compare without regard to case (unit by unit
//   upper-cased) and keep the case they were created with. Subkeys list in
//   name order, values in the order they were first set. The unnamed value
//   has the empty name.
// - A subkey path is a list of key names separated by backslashes. Empty
//   names, "." and "..", names holding "/" or a zero unit, names longer than
//   255 units and paths deeper than 512 keys are refused with
//   kZErrInvalidArguments, so no name can ever act as a file-system path.
// - Each hive is one file. HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT,
//   HKEY_CURRENT_CONFIG and HKEY_USERS live in the machine folder (by default
//   /var/lib/telvane/registry, moved by ZMachineFolderPath), HKEY_CURRENT_USER in the user's folder
//   ($XDG_CONFIG_HOME, else ~/.config, then /telvane/registry). Folders are
//   made with mode 0700 and files with 0600: only their owner reads them.
// - Every change is a whole new hive file written beside the old one, flushed
//   to disk and renamed over it, so a crash leaves either the old or the new
//   hive, never a mixture. Changes hold an exclusive lock (flock on the
//   hive's ".lock" file) from reading to renaming, so processes and threads
//   may change the same hive at once without losing each other's changes.
//   Reads take no lock: they always see one complete hive file.
//
// Failures: kZErrFileNotFound (-506) for a missing key or value,
// kZErrFileAccessDenied (-501) for a change through a key opened for reading,
// for deleting a key that still has subkeys, and for hive files the process
// may not read or write; kZErrFileIO (-500) for a hive file that is not a
// valid hive (it is then never overwritten); kZErrInvalidArguments for
// refused names.
//
// Any thread. Key objects hold no open files; they name a key, and every
// operation reads the hive afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZData;
class ZString;
struct ZRegistryValueRecord;

// The predefined root keys.
enum class ZRegistryHive : int32_t {
    classesRoot,    // HKEY_CLASSES_ROOT
    localMachine,   // HKEY_LOCAL_MACHINE
    currentConfig,  // HKEY_CURRENT_CONFIG
    currentUser,    // HKEY_CURRENT_USER
    users,          // HKEY_USERS
};

// Value types, with the numbers the Windows registry gives them.
using ZRegistryValueType = uint32_t;
inline constexpr ZRegistryValueType kZRegistryTypeNone = 0;
inline constexpr ZRegistryValueType kZRegistryTypeString = 1;        // UTF-16LE text
inline constexpr ZRegistryValueType kZRegistryTypeExpandString = 2;  // UTF-16LE text with %references%
inline constexpr ZRegistryValueType kZRegistryTypeBinary = 3;
inline constexpr ZRegistryValueType kZRegistryTypeDWord = 4;              // 32-bit little-endian
inline constexpr ZRegistryValueType kZRegistryTypeDWordBigEndian = 5;     // 32-bit big-endian
inline constexpr ZRegistryValueType kZRegistryTypeLink = 6;
inline constexpr ZRegistryValueType kZRegistryTypeMultiString = 7;  // NUL-separated UTF-16LE texts
inline constexpr ZRegistryValueType kZRegistryTypeQWord = 11;       // 64-bit little-endian

// The folder of the machine-wide hives and the folder of the user's hive.
// Null (or empty) restores the default. Changing a folder affects keys opened
// afterwards and those already open alike. Any thread.
void ZRegistrySetMachineRoot(const ZString* path);
void ZRegistrySetUserRoot(const ZString* path);
ZRef<ZString> ZRegistryMachineRoot();
ZRef<ZString> ZRegistryUserRoot();

// One open key: the hive, the path of names below its root, and whether it
// was opened for changes.
class ZRegistryKey : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Opens an existing key for reading; null or empty subkeyPath opens the
    // hive's root key. kZOK with out set, or the failure with out untouched.
    static ZResult openKey(ZRegistryHive hive, const ZString* subkeyPath, ZRef<ZRegistryKey>& out);
    // Opens a key for reading and changing, creating every missing key on
    // the path; it checks that the hive may be written even when nothing is
    // missing. kZOK with out set, or the failure with out untouched.
    static ZResult createKey(ZRegistryHive hive, const ZString* subkeyPath, ZRef<ZRegistryKey>& out);

    void* conformsTo(ZClassName name) override;

    ZRegistryHive hive() const { return m_hive; }
    bool isWritable() const { return m_isWritable; }

    // The type and a new data with the bytes of the named value; either out
    // may be null (to ask whether the value exists). kZErrFileNotFound when
    // the value or the key is missing.
    ZResult queryValue(const ZString* name, ZRegistryValueType* type, ZRef<ZData>* data);
    // Creates or replaces the named value (null name: the unnamed value) with
    // the type and a copy of the bytes. More than 0xFFFFFFFF bytes are
    // refused with kZErrInvalidArguments.
    ZResult setValue(const ZString* name, ZRegistryValueType type, const void* bytes, size_t length);
    // setValue, and for a key of HKEY_LOCAL_MACHINE changed by root also the
    // same value in the hive's public copy, which every user may read (see
    // ZRegistryHiveFile); a copy readers would not trust is replaced. Each
    // file is written only when its value differs. For values that are no
    // secret only.
    ZResult setPublicValue(const ZString* name, ZRegistryValueType type, const void* bytes, size_t length);
    // Removes the named value; kZErrFileNotFound when it is missing.
    ZResult deleteValue(const ZString* name);
    // deleteValue, and for a key of HKEY_LOCAL_MACHINE changed by root also
    // the value in the hive's public copy; kZErrFileNotFound when neither
    // held it.
    ZResult deletePublicValue(const ZString* name);
    // Makes the key hold exactly these values: each is created or replaced
    // (a value already there keeps its place), every other value and every
    // subkey with its tree is removed. One change of the hive: one file
    // replacement, so readers see all of it or none. Names and sizes are
    // checked as setValue checks them, before anything is written.
    ZResult replaceContents(const std::vector<ZRegistryValueRecord>& values);
    // Removes the key at the subkey path below this key, with its values,
    // when it has no subkeys (kZErrFileAccessDenied otherwise).
    ZResult deleteSubkey(const ZString* subkeyPath);
    // New arrays of the names of the subkeys and of the values (ZString).
    ZResult subkeyNames(ZRef<ZArray>& out);
    ZResult valueNames(ZRef<ZArray>& out);

protected:
    ZRegistryKey(ZRegistryHive hive, std::vector<std::u16string> path, bool isWritable);
    ~ZRegistryKey() override;

private:
    // A new key object over path; kZErrFail when out of memory.
    static ZResult makeKey(ZRegistryHive hive, std::vector<std::u16string> path, bool isWritable,
                           ZRef<ZRegistryKey>& out);

    ZRegistryHive m_hive;
    std::vector<std::u16string> m_path;  // key names below the hive's root, as given
    bool m_isWritable;
};

// ZFileManager: the one place through which the system touches the file
// system by path: whole files, directories and trees, attributes, copies,
// moves, symbolic links and the mounted drives.
//
// The class is abstract; its operations have defaults that answer a failure
// (-1, null or false) unless said otherwise, and back ends override what they
// provide. The platform's manager is registered under "ZFileManager" and
// answered by defaultManager.
//
// Paths are handed to the system as they are; nothing is normalized. Failures
// of system calls give the code ZResultFromErrno maps. An error out-parameter
// may be null; when given, a failure stores a ZError whose code is the result.
//
// Threads: managers keep no state of their own, so one instance serves every
// thread; two threads working on the same files see the file system's order.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZData;
class ZDictionary;
class ZDirectoryEnumerator;
class ZError;
class ZFileHandle;
class ZString;

// Keys of the attribute dictionary; each key's text is its own name.
ZRef<ZString> kZFileManagerFileType();              // ZString, one of the types below
ZRef<ZString> kZFileManagerFileSize();              // ZNumber, unsigned 64-bit
ZRef<ZString> kZFileManagerFileCreationDate();      // ZDate, where the file system keeps one
ZRef<ZString> kZFileManagerFileModificationDate();  // ZDate
ZRef<ZString> kZFileManagerHidden();                // ZNumber true, only for hidden items
ZRef<ZString> kZFileOwnerAccountName();             // ZString, only given to setAttributes
// Further keys that file-transfer records carry; no manager answers them yet.
ZRef<ZString> kZFileManagerAttributeModificationDate();  // ZDate
ZRef<ZString> kZFileManagerAccessDate();                 // ZDate
ZRef<ZString> kZFileManagerBackupDate();                 // ZDate
ZRef<ZString> kZFilePosixPermissions();                  // ZNumber
// Values under kZFileManagerFileType.
ZRef<ZString> kZFileManagerFileTypeSymbolicLink();
ZRef<ZString> kZFileManagerFileTypeDirectory();
ZRef<ZString> kZFileManagerFileTypeRegular();
ZRef<ZString> kZFileManagerFileTypeSocket();
ZRef<ZString> kZFileManagerFileTypeCharacterSpecial();
ZRef<ZString> kZFileManagerFileTypeBlockSpecial();
ZRef<ZString> kZFileManagerFileTypeFIFO();
// The type value of an item whose system mode (st_mode) is given; regular
// for a mode of no known type.
ZRef<ZString> ZFileManagerFileTypeOfMode(uint32_t mode);

// Keys of a drive dictionary.
ZRef<ZString> kZDrivePath();            // ZString, where the drive is mounted
ZRef<ZString> kZDriveName();            // ZString, the volume label when it has one
ZRef<ZString> kZDriveIsReadCapable();   // ZNumber true
ZRef<ZString> kZDriveIsWriteCapable();  // ZNumber true unless mounted read-only

// The list of mounted drives, answered by managers that know it.
class MFileManagerDriveInfo : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A new array of drive dictionaries, or null when the list cannot be read.
    virtual ZRef<ZArray> mountedDrives() = 0;

protected:
    ~MFileManagerDriveInfo() override = default;
};

// Files that hold objects rather than bytes (the registry's values),
// answered by managers that store them. Found through the class registry by
// the manager's name, so callers need not know the back end.
class MFileManagerValues : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The object stored at the path, or null when there is none.
    virtual ZRef<ZObject> valueAtPath(const ZString* path) = 0;
    // Stores the object at the path, creating what is missing on the way.
    virtual ZResult setValueAtPath(MObject* object, const ZString* path) = 0;

protected:
    ~MFileManagerValues() override = default;
};

class ZFileManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process's shared manager from the class registry, or null when
    // none is registered.
    static ZRef<ZFileManager> defaultManager();

    void* conformsTo(ZClassName name) override;

    // The whole file, or null when it cannot be read or holds 0x7FFFFFFF
    // bytes or more.
    virtual ZRef<ZData> contentsAtPath(const ZString* path);
    // Creates or truncates the file and writes the data. kZOK; -1 when the
    // data is null (the file is not touched), the file cannot be opened, or
    // fewer bytes than the data's length were written; else the write's code.
    virtual ZResult createFileAtPath(const ZString* path, const ZData* data);
    // Without intermediates an existing item gives -503. With intermediates
    // every missing parent is made; an existing directory succeeds.
    virtual ZResult createDirectoryAtPath(const ZString* path, bool withIntermediateDirectories);
    // True when an item exists at the path (a dangling link included).
    // isDirectory (may be null) says whether it is a directory or a link to
    // one. The option flag is not read.
    virtual bool fileExistsAtPathWithOption(const ZString* path, bool option, bool* isDirectory);
    // fileExistsAtPathWithOption with the flag set.
    virtual bool fileExistsAtPath(const ZString* path, bool* isDirectory);
    // True when the item itself is a symbolic link. The base answers false.
    virtual bool isSymbolicLinkAtPath(const ZString* path);
    // The attribute dictionary of the item itself (a link is not followed),
    // or null with the error.
    virtual ZRef<ZDictionary> attributesOfItemAtPath(const ZString* path, ZRef<ZError>* error);
    // Applies the modification date and the owner (kZFileOwnerAccountName)
    // found in the dictionary; other keys and values of the wrong type are
    // ignored. kZOK when there is nothing to apply.
    virtual ZResult setAttributes(const ZDictionary* attributes, const ZString* path);
    // Removes a file, a link (never what it points to) or a whole directory
    // tree. -506 for a missing path. The first failure ends the removal; what
    // was removed stays removed.
    virtual ZResult removeItemAtPath(const ZString* path);
    // A new array of the entry names (no "." or ".."), or null with the error.
    virtual ZRef<ZArray> contentsOfDirectoryAtPath(const ZString* path, ZRef<ZError>* error);
    // A new enumerator of the directory; out is set only on success.
    virtual ZResult openEnumeratorAtPath(const ZString* path, ZRef<ZDirectoryEnumerator>& out);
    // openEnumeratorAtPath, null when it fails.
    virtual ZRef<ZDirectoryEnumerator> enumeratorAtPath(const ZString* path);
    // Copies a file; an existing destination gives -503.
    virtual ZResult copyItemAtPath(const ZString* source, const ZString* destination);
    // Moves a file, link or directory; an existing destination gives -503.
    virtual ZResult moveItemAtPath(const ZString* source, const ZString* destination);
    // Makes a symbolic link at path that points to destination; -1 when the
    // destination does not exist.
    virtual ZResult createSymbolicLinkAtPath(const ZString* path, const ZString* destination);
    // The text a symbolic link holds. The base answers kZErrNotImplemented.
    virtual ZResult destinationOfSymbolicLinkAtPath(const ZString* path, ZRef<ZString>& destination);
    // Answers -1; the place is kept free for a further operation.
    virtual ZResult reservedOperation1();
    // ZFileHandle's openForReading, openForWriting (creates or truncates) and
    // openForAppending: kZOK and the handle, or the failure with handle
    // untouched.
    virtual ZResult openFileForReading(const ZString* path, ZRef<ZFileHandle>& handle);
    virtual ZResult openFileForWriting(const ZString* path, ZRef<ZFileHandle>& handle);
    virtual ZResult openFileForAppending(const ZString* path, ZRef<ZFileHandle>& handle);
    // Each answers -1; the places are kept free for further operations.
    virtual ZResult reservedOperation2();
    virtual ZResult reservedOperation3();
    virtual ZResult reservedOperation4();
    virtual ZResult reservedOperation5();

protected:
    ZFileManager() = default;
    ~ZFileManager() override = default;
};

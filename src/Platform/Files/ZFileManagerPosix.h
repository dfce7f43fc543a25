// ZFileManagerPosix: the process's file manager, over the POSIX file calls.
// Registered as the implementation of "ZFileManager" (priority 1) and shared
// by every thread; it keeps no state.
//
// How Linux answers what the interface asks:
// - an item is hidden when its name starts with a dot;
// - the creation date is the birth time where the file system records one
//   (statx), and is absent elsewhere; it cannot be set;
// - links are never followed by removal, and attributes describe the link
//   itself; directory listings and enumerators follow a link to a directory;
// - the drives are the mounted file systems of the mount table, without the
//   kernel's own (proc, sysfs, cgroup and the like).
#pragma once

#include "ArborFoundation/Files/ZFileManager.h"

class ZFileManagerPosix : public ZFileManager, public MFileManagerDriveInfo {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // The drive dictionaries of a mount table in /proc/self/mounts form, one
    // per mount point (the last mount over a point describes it), in the
    // table's order. Labels come from the links in labelDirectory (such as
    // /dev/disk/by-label), which may be missing. Null when the table cannot
    // be read.
    static ZRef<ZArray> drivesFromMountTable(const char* tablePath, const char* labelDirectory);

    // Answers "ZFileManagerPosix" and "ZFileManager" with the object and
    // "MFileManagerDriveInfo" with the interface.
    void* conformsTo(ZClassName name) override;

    ZResult createDirectoryAtPath(const ZString* path, bool withIntermediateDirectories) override;
    bool fileExistsAtPathWithOption(const ZString* path, bool option, bool* isDirectory) override;
    bool isSymbolicLinkAtPath(const ZString* path) override;
    ZRef<ZDictionary> attributesOfItemAtPath(const ZString* path, ZRef<ZError>* error) override;
    // The modification date through utimensat (a link is followed); a
    // creation date is ignored, as Linux cannot set one; the owner through
    // chown with the account's user id (-1 when the account is unknown or
    // the change is refused). Dates are applied first; the first failure is
    // the result.
    ZResult setAttributes(const ZDictionary* attributes, const ZString* path) override;
    ZResult removeItemAtPath(const ZString* path) override;
    ZRef<ZArray> contentsOfDirectoryAtPath(const ZString* path, ZRef<ZError>* error) override;
    ZResult openEnumeratorAtPath(const ZString* path, ZRef<ZDirectoryEnumerator>& out) override;
    // A regular file only (a link is followed): its bytes, its permission
    // bits and its modification time. A failed copy leaves no destination.
    ZResult copyItemAtPath(const ZString* source, const ZString* destination) override;
    // A rename that never replaces; across file systems a file or link is
    // copied and then removed (a directory is not moved).
    ZResult moveItemAtPath(const ZString* source, const ZString* destination) override;
    // A relative destination is looked for beside the link, where the link
    // will find it.
    ZResult createSymbolicLinkAtPath(const ZString* path, const ZString* destination) override;
    // -1, with a log line, when the path is no readable link.
    ZResult destinationOfSymbolicLinkAtPath(const ZString* path, ZRef<ZString>& destination) override;

    // drivesFromMountTable of /proc/self/mounts and /dev/disk/by-label.
    ZRef<ZArray> mountedDrives() override;

protected:
    ZFileManagerPosix() = default;
    ~ZFileManagerPosix() override = default;
};

// TLPFileBeneath: file-system work confined to one share's folder. Every
// name is resolved from a descriptor of the share's folder with the kernel's
// beneath rule, so neither "..", an absolute path nor a symbolic link,
// absolute or relative, leads outside: such a lookup fails with
// kZErrNoPermission. Each operation then acts on the descriptor it
// resolved, never on a second lookup of the same text.
//
// Relative paths are the request path's components after the share's path,
// joined by "/", already checked (no ".", "..", empty or over-long
// components); "" is the share's folder itself, which has no parent within
// the share and so can be neither removed, made, nor moved.
//
// Descriptors handed out belong to the caller. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZResult.h"

class ZScopedDescriptor;
class ZString;

namespace TLPFileBeneath {

// The share's folder, opened only as the anchor of lookups.
ZResult openRoot(const ZString* nativePath, ZScopedDescriptor& out);

// open(2) flags and creation mode for the relative path beneath root.
ZResult openAt(int root, const std::string& relative, int flags, uint32_t mode, ZScopedDescriptor& out);

// A regular file for the file channel's open: access 1 reads, access 2
// writes in mode 0 (create new, -503 when it exists), 1 (create or
// truncate), 2 (append to an existing one, -506 when missing), 3 (append,
// creating it) or 4 (truncate an existing one, -506 when missing). The file
// is opened non-blocking and checked before anything else happens to it:
// a FIFO, socket, device or folder gives kZErrNoPermission. The descriptor
// that comes back blocks again. Other access or mode values give
// kZErrInvalidArguments.
ZResult openRegularFile(int root, const std::string& relative, uint8_t access, uint8_t mode, ZScopedDescriptor& out);

// The folder that holds the relative path's last component, and that
// component. kZErrNoPermission for "" (the share's folder itself).
ZResult openParent(int root, const std::string& relative, ZScopedDescriptor& parent, std::string& leaf);

// True when anything, a dangling link included, is at leaf in parent.
bool existsAt(int parent, const std::string& leaf);

// Removes a file or link (never what it points to) or a folder with
// everything in it, stopping at the first failure. -506 when nothing is
// there.
ZResult removeAt(int parent, const std::string& leaf);

// Makes the folder; without intermediates the parent must exist and an
// existing item gives -503; with them every missing folder on the way is
// made and an existing folder is success.
ZResult createFolder(int root, const std::string& relative, bool withIntermediates);

// Renames without ever replacing: -503 when the destination exists.
ZResult moveAt(int sourceParent, const std::string& sourceLeaf, int destinationParent,
               const std::string& destinationLeaf);

// Makes the named account the owner of the item (not following a link);
// kZErrNotFound for an unknown account.
ZResult setOwnerAt(int parent, const std::string& leaf, const ZString* account);
// The same for an open file.
ZResult setOwner(int fd, const ZString* account);

}  // namespace TLPFileBeneath

// ZDirectoryEnumerator: walks the entries of one directory, without recursion.
// Made by a file manager's openEnumeratorAtPath; serves one caller at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Core/ZObject.h"

class ZDictionary;
class ZString;

class ZDirectoryEnumerator : public ZObject, public ZEnumerator {
    Z_DECLARE_CLASS();

public:
    // Answers "ZDirectoryEnumerator", then ZObject's names, then "ZEnumerator".
    void* conformsTo(ZClassName name) override;

    // The next entry's name (a ZString, not a path), or null at the end.
    // "." and ".." are never answered; the order is the file system's.
    ZRef<ZObject> nextObject() override = 0;
    // The size in bytes of the current entry; 0 when there is none.
    virtual uint64_t fileSize() = 0;
    // The type of the current entry, a kZFileManagerFileType value
    // (directory, symbolic link, regular, socket, character or block
    // special, FIFO); null when there is none.
    virtual ZRef<ZString> fileType() = 0;
    // The file manager's attributes of the current entry, read on the first
    // request and kept until nextObject moves on; null when there is none.
    virtual ZRef<ZDictionary> fileAttributes() = 0;

protected:
    ZDirectoryEnumerator() = default;
    ~ZDirectoryEnumerator() override = default;
};

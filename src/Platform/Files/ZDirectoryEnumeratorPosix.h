// ZDirectoryEnumeratorPosix: the entries of one directory through readdir.
// Made by ZFileManagerPosix::openEnumeratorAtPath; one caller at a time.
// A path that is a link to a directory lists the directory.
#pragma once

#include <string>

#include "ArborFoundation/Files/ZDirectoryEnumerator.h"
#include "ArborFoundation/Core/ZResult.h"

class ZFileManager;

class ZDirectoryEnumeratorPosix : public ZDirectoryEnumerator {
    Z_DECLARE_CLASS();

public:
    // Opens the directory; out is set only on success. The manager answers
    // fileAttributes and is kept until the enumerator goes.
    static ZResult open(ZFileManager* manager, const ZString* path, ZRef<ZDirectoryEnumeratorPosix>& out);

    void* conformsTo(ZClassName name) override;

    // A read error ends the walk like its end, with a log line.
    ZRef<ZObject> nextObject() override;
    uint64_t fileSize() override;
    // A link to a directory is a directory here; any other link is a link.
    ZRef<ZString> fileType() override;
    ZRef<ZDictionary> fileAttributes() override;

protected:
    ZDirectoryEnumeratorPosix(ZFileManager* manager, const ZString* path);
    // Closes the directory if it is still open.
    ~ZDirectoryEnumeratorPosix() override;

private:
    struct Native;

    ZRef<ZString> m_path;              // the directory, as the caller named it
    ZRef<ZFileManager> m_manager;      // answers fileAttributes
    Native* m_native = nullptr;        // the open directory; null when done
    ZRef<ZString> m_name;              // the current entry, null before the first and after the last
    std::string m_nativeName;          // its name as the system gave it
    unsigned char m_nativeType = 0;    // its readdir type (DT_...)
    ZRef<ZDictionary> m_attributes;    // its attributes, once asked for
};

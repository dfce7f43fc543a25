// ZOutputStreamFileRotate: an output stream that writes a log file and starts
// a new one when the current file reaches a size limit, keeping a fixed
// number of older files beside it.
//
// The current file is the path itself; older files are the path followed by
// ".1", ".2" and so on, ".1" the newest. A write that brings the file to the
// limit or beyond ends it: the file becomes ".1" (the older ones move up one
// number, the oldest beyond the kept count is deleted) and an empty file takes
// its place. A file may therefore exceed the limit by its last write.
//
// When a file cannot be opened, moved or deleted, the stream stays closed and
// the next write opens the path again and retries the rotation.
//
// Any thread: every operation takes the stream's lock.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Streams/ZOutputStream.h"

class ZLogFileOutputStream;
class ZString;

// The limit and the number of older files of the programs' log files.
inline constexpr uint64_t kZLogFileSizeLimit = 0x200000;
inline constexpr uint64_t kZLogFileOldFileCount = 5;

class ZOutputStreamFileRotate : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    // The values of a new stream until openWithPath sets others.
    static constexpr uint64_t kDefaultSizeLimit = 0x100000;
    static constexpr uint64_t kDefaultOldFileCount = 5;

    // A closed stream without a path.
    static ZRef<ZOutputStreamFileRotate> create();

    // "ZOutputStreamFileRotate", then the ZOutputStream answers.
    void* conformsTo(ZClassName name) override;

    // Stores the path, the size limit in bytes and the number of older files
    // kept, then opens: an existing file is appended to (and rotated at once
    // when already at the limit), a missing one is created. kZOK or the
    // failure; kZErrInvalidArguments for a null or empty path.
    ZResult openWithPath(const ZString* path, uint64_t sizeLimit, uint64_t oldFileCount);

    // Opens the file first when it is closed; when that fails, prints "Failed
    // to open log file at <path>" and answers the failure. A failed write
    // closes the file and is answered; otherwise the bytes count toward the
    // limit and the file rotates when it has reached it (a failed rotation
    // answers kZErrFail).
    ZResult write(const void* bytes, uint64_t length) override;

    // The bytes in the current file, as counted by the stream.
    uint64_t currentFileSize();
    bool isOpen();

protected:
    ZOutputStreamFileRotate();
    ~ZOutputStreamFileRotate() override;

private:
    ZResult openLocked();
    ZResult createNewFileLocked();
    ZResult rotateIfNeededLocked();
    ZResult shiftOldFilesLocked();
    std::string oldFilePath(uint64_t number) const;

    // All guarded by m_lock (the stream's lock).
    std::string m_path;                      // UTF-8 path of the current file; empty until opened
    uint64_t m_sizeLimit = kDefaultSizeLimit;
    uint64_t m_oldFileCount = kDefaultOldFileCount;
    ZRef<ZLogFileOutputStream> m_file;       // null while closed
    uint64_t m_currentSize = 0;              // bytes in the current file
};

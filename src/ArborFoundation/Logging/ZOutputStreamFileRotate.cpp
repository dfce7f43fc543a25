#include "ArborFoundation/Logging/ZOutputStreamFileRotate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Logging/ZLogFileOutputStream.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZOutputStreamFileRotate);

namespace {
bool fileExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}
}  // namespace

ZOutputStreamFileRotate::ZOutputStreamFileRotate() = default;

ZOutputStreamFileRotate::~ZOutputStreamFileRotate() = default;

ZRef<ZOutputStreamFileRotate> ZOutputStreamFileRotate::create() {
    return ZRef<ZOutputStreamFileRotate>(new ZOutputStreamFileRotate());
}

void* ZOutputStreamFileRotate::conformsTo(ZClassName name) {
    return ZConformsToChain<ZOutputStreamFileRotate, ZOutputStream>(this, name);
}

ZResult ZOutputStreamFileRotate::openWithPath(const ZString* path, uint64_t sizeLimit, uint64_t oldFileCount) {
    const char* utf8 = path ? path->UTF8String() : nullptr;
    if (!utf8 || !*utf8)
        return kZErrInvalidArguments;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_file) {
        m_file->close();
        m_file = nullptr;
    }
    m_path = utf8;
    m_sizeLimit = sizeLimit;
    m_oldFileCount = oldFileCount;
    return openLocked();
}

ZResult ZOutputStreamFileRotate::write(const void* bytes, uint64_t length) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_file) {
        ZResult opened = openLocked();
        if (opened.failed() || !m_file) {
            ZDebugPrint("Failed to open log file at %s", m_path.c_str());
            return opened.failed() ? opened : ZResult(kZErrFail);
        }
    }
    ZResult written = m_file->write(bytes, length);
    if (written.code() != kZOK) {
        // Closed until the next write, which opens the path again.
        m_file->close();
        m_file = nullptr;
        return written;
    }
    m_currentSize += length;
    addToByteCountLocked(length);
    return rotateIfNeededLocked();
}

uint64_t ZOutputStreamFileRotate::currentFileSize() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_currentSize;
}

bool ZOutputStreamFileRotate::isOpen() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<bool>(m_file);
}

ZResult ZOutputStreamFileRotate::openLocked() {
    if (m_path.empty())
        return kZErrInvalidArguments;
    struct stat info;
    if (stat(m_path.c_str(), &info) == 0) {
        // An existing file: append, and end it now when it is already full.
        m_currentSize = static_cast<uint64_t>(info.st_size);
        ZResult opened = ZLogFileOutputStream::openForAppending(m_path.c_str(), /*truncate=*/false, m_file);
        if (opened.failed())
            return opened;
        return rotateIfNeededLocked();
    }
    m_currentSize = 0;
    return createNewFileLocked();
}

ZResult ZOutputStreamFileRotate::createNewFileLocked() {
    return ZLogFileOutputStream::openForAppending(m_path.c_str(), /*truncate=*/true, m_file);
}

ZResult ZOutputStreamFileRotate::rotateIfNeededLocked() {
    if (m_currentSize < m_sizeLimit)
        return kZOK;
    if (m_file) {
        m_file->close();
        m_file = nullptr;
    }
    ZResult result = shiftOldFilesLocked();
    if (result.ok()) {
        // With no older files kept, the full file is dropped instead of
        // becoming ".1".
        int moved = m_oldFileCount == 0 ? unlink(m_path.c_str()) : rename(m_path.c_str(), oldFilePath(1).c_str());
        if (moved != 0)
            result = ZResultFromLastError();
    }
    if (result.ok()) {
        m_currentSize = 0;
        result = createNewFileLocked();
    }
    return m_file ? ZResult(kZOK) : ZResult(kZErrFail);
}

// Moves ".n" to ".n+1" from the first gap (or the kept count) down to ".1",
// deleting the file at the kept count first when every number up to it is
// taken. Stops at the first failure, leaving the rest in place.
ZResult ZOutputStreamFileRotate::shiftOldFilesLocked() {
    if (m_oldFileCount == 0)
        return kZOK;
    uint64_t top = 1;
    while (top < m_oldFileCount && fileExists(oldFilePath(top)))
        ++top;
    if (fileExists(oldFilePath(top))) {
        // top is the kept count: the oldest file goes.
        if (unlink(oldFilePath(top).c_str()) != 0)
            return ZResultFromLastError();
    }
    for (uint64_t number = top - 1; number >= 1; --number) {
        if (rename(oldFilePath(number).c_str(), oldFilePath(number + 1).c_str()) != 0)
            return ZResultFromLastError();
    }
    return kZOK;
}

std::string ZOutputStreamFileRotate::oldFilePath(uint64_t number) const {
    return m_path + "." + std::to_string(number);
}

// Whole-file reading and atomic whole-file writing with plain POSIX calls,
// for the property-list file calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;

// Files larger than this are not read: no list that large can be written.
inline constexpr uint64_t kZPropertyListLargestFile = 0x7FFFFFFF;

// The file's bytes, or null when it cannot be opened or read or is larger
// than maxLength. Reads until end of file, so it also serves pipes.
ZRef<ZData> ZPropertyListReadFile(const char* path, uint64_t maxLength);

// Writes the bytes to a new file in path's folder, flushes it to disk and
// renames it over path. kZOK; kZErrFail when the new file cannot be made;
// the mapped errno failure of a write, flush or rename (the new file is
// removed then and path keeps its old contents).
ZResult ZPropertyListWriteFile(const char* path, const void* bytes, size_t length);

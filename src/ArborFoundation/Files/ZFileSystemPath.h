// The form of a path that the system calls take.
#pragma once

class ZString;

// The NUL-terminated UTF-8 text of the path, owned by the string; null for a
// null path, a path with a zero unit (the system would see only the part
// before it, another path) or one with an unpaired surrogate (no UTF-8 form).
const char* ZFileSystemPath(const ZString* path);

// Replacing a whole file so that a crash leaves either the old contents or
// all of the new ones, never a mix.
#pragma once

#include <cstddef>

#include "ArborFoundation/Core/ZResult.h"

// The mode a plainly created file gets: 0666 less the process's umask.
inline constexpr int kZFileReplaceDefaultMode = -1;

// Writes the bytes to a new file beside path (same folder, so the rename
// cannot cross file systems), gives it the mode, flushes it to disk, renames
// it over path and flushes the folder. kZErrFail when the new file cannot be
// made; otherwise the mapped errno of the step that failed, with the new file
// removed and path untouched.
ZResult ZFileReplaceContents(const char* path, const void* bytes, size_t length, int mode = kZFileReplaceDefaultMode);

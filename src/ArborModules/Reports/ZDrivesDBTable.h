// The drive database's entries as compiled into the program: smartmontools'
// drivedb.h as the system ships it, five texts per entry, in the file's order
// (the revision line, "DEFAULT", the drives, the USB bridges).
#pragma once

#include <cstddef>

struct ZDriveEntry {
    const char* modelFamily;
    const char* modelPattern;
    const char* firmwarePattern;
    const char* warning;
    const char* presets;
};

extern const ZDriveEntry kZDriveEntries[];
extern const size_t kZDriveEntryCount;

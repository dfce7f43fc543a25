#include "ArborModules/Reports/ZDrivesDBTable.h"

// The file is the body of an array of five-text entries; the build finds it
// where smartmontools installs it.
const ZDriveEntry kZDriveEntries[] = {
#include <drivedb.h>
};
const size_t kZDriveEntryCount = sizeof kZDriveEntries / sizeof kZDriveEntries[0];

// TLPFTUtils: helpers of the file channel that keep no state: the status a
// reply carries for a result code, the totals of a tree, and the check of
// an item name a viewer sends.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZString;

// Running totals of a tree walk.
struct TLPFTUtilsStats {
    int64_t files = 0;
    int64_t folders = 0;
    int64_t links = 0;
    int64_t bytes = 0;
};

// What a walk asks, between items, whether to stop.
class MTLPFileCancellator : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual bool isCancelled() = 0;

protected:
    ~MTLPFileCancellator() override = default;
};

// Offered by a cancellator that wants the totals as they grow: told a copy
// after each file counted, on the walking thread.
class MTLPFTUtilsStatsProgress : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual void statsDidChange(const TLPFTUtilsStats& stats) = 0;

protected:
    ~MTLPFTUtilsStatsProgress() override = default;
};

namespace TLPFTUtils {

// The TLPFileError for a result code: 0 -> 0, -3 -> -14, -5 -> -5, -7 -> -7,
// -8 -> -4, -9 -> -12, -14 -> -3, -15 -> -13, -103 -> -2, -501 -> -4,
// -503 -> -8, -506 -> -9, -507 -> -10, -509 -> -11, anything else -1.
int32_t fileErrorFromSystemError(ZResult result);

// The totals over every path of the array (null: nothing, result 0), each
// walked depth first: a symbolic link counts as a link and is not followed,
// a folder counts after its contents, anything else as a file with its
// size. Stops with -3 when the cancellator (may be null) or the calling
// thread is cancelled, -1 for an item that does not exist, or the file
// manager's failure; currentPath then names the item reached.
ZResult pathStatistics(const ZArray* paths, TLPFTUtilsStats& stats, ZRef<ZString>& currentPath,
                       MObject* cancellator);
// One item of that walk.
ZResult pathStatisticsOfItem(const ZString* path, TLPFTUtilsStats& stats, ZRef<ZString>& currentPath,
                             MObject* cancellator);

// False for no name, a name that is empty once white space is trimmed from
// both ends, the names "." and "..", and a name holding a backslash, a "/"
// or a NUL.
bool isValidItemName(const ZString* name);

}  // namespace TLPFTUtils

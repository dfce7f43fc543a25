// Feeds arbitrary bytes to the binary property-list reader. Nothing may
// crash, read outside the bytes or leak; whatever the reader accepts must
// write back and read again, and read in place over a keeper's bytes it must
// write back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"

namespace {
void discard(void*, const char*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(data, size);
    if (!root)
        return 0;
    // The reader makes only what the writer supports, nested no deeper than
    // both allow along any path. The writer writes each container once, and
    // again for each reference under set members and dictionary keys, where
    // the reader builds it anew: so the list holds a reference per reference
    // the reader follows, within its budget. Both steps must succeed.
    ZRef<ZMutableData> again = ZPropertyList::binaryDataWithPropertyList(root.get());
    if (!again)
        abort();
    ZRef<ZObject> back = ZPropertyList::propertyListWithData(again.get());
    if (!back)
        abort();
    // Read in place, with large data objects over the bytes of a keeper,
    // the list must write back the same.
    ZRef<ZData> keeper = ZData::dataWithBytes(data, size);
    ZRef<ZObject> inPlace = keeper ? ZPropertyList::propertyListWithBytes(keeper->bytes(), size, keeper.get()) : nullptr;
    ZRef<ZMutableData> inPlaceAgain = inPlace ? ZPropertyList::binaryDataWithPropertyList(inPlace.get()) : nullptr;
    if (!inPlaceAgain || !ZObjectsEqual(inPlaceAgain.get(), again.get()))
        abort();
    return 0;
}

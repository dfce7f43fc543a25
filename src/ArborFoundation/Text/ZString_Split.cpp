#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"

ZRef<ZArray> ZString::componentsSeparatedByString(const ZString* separator) const {
    ZRef<ZMutableArray> pieces = ZMutableArray::array();
    if (!pieces)
        return nullptr;
    uint64_t n = length();
    if (n == 0)
        return pieces;
    // An empty separator would match at the same place forever: the whole
    // string is then the one piece.
    if (!separator || separator->length() == 0) {
        ZRef<ZString> whole = substringWithRange(ZRange{0, n});
        if (!whole || pieces->addObject(whole.get()).failed())
            return nullptr;
        return pieces;
    }
    uint64_t start = 0;
    while (start < n) {
        ZRange found = rangeOfStringInRange(separator, 0, ZRange{start, n - start});
        uint64_t end = found.location == ZNotFound ? n : found.location;
        ZRef<ZString> piece = substringWithRange(ZRange{start, end - start});
        if (!piece || pieces->addObject(piece.get()).failed())
            return nullptr;
        if (found.location == ZNotFound)
            break;
        start = found.location + found.length;
    }
    return pieces;
}

#include "ArborMedia/Geometry/ZFitSize.h"

ZIntSize ZFitSize(ZIntSize source, ZIntSize target) {
    // A source without area has no aspect ratio (and would divide by zero).
    if (source.width <= 0 || source.height <= 0)
        return ZIntSize{};
    using Wide = __int128;
    const Wide byWidth = static_cast<Wide>(source.height) * target.width;
    const Wide byHeight = static_cast<Wide>(source.width) * target.height;
    if (byWidth < byHeight)
        return ZIntSize{target.width, static_cast<int64_t>(byWidth / source.width)};
    return ZIntSize{static_cast<int64_t>(byHeight / source.height), target.height};
}

// ZFitSize: the largest size with the source's aspect ratio that fits the
// target, in whole pixels.
#pragma once

#include "ArborFoundation/Values/ZGeometry.h"

// Scales the source to the target's width or height, whichever binds; the
// other side is truncated. A source without area gives {0, 0}, and products
// that would overflow are computed in 128 bits.
ZIntSize ZFitSize(ZIntSize source, ZIntSize target);

// The object a media attribute or attachment value is coded as: the shared
// null object becomes the coder's null field, everything else goes as it is.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZNull.h"

inline MObject* ZMediaCodingValue(ZObject* value) { return ZConformsTo<ZNull>(value) ? nullptr : value; }

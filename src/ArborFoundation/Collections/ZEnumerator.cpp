#include "ArborFoundation/Collections/ZEnumerator.h"

Z_DEFINE_CLASS_NAME(ZEnumerator);

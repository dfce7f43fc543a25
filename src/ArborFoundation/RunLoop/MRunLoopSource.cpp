#include "ArborFoundation/RunLoop/MRunLoopSource.h"

Z_DEFINE_CLASS_NAME(MRunLoopSource);
Z_DEFINE_CLASS_NAME(MRunLoopSourceNative);
Z_DEFINE_CLASS_NAME(MRunLoopSourcePoll);

#include "ArborMedia/Capture/MVideoInBBDF.h"

Z_DEFINE_CLASS_NAME(MVideoInBBDF);

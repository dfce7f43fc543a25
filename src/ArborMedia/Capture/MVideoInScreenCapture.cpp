#include "ArborMedia/Capture/MVideoInScreenCapture.h"

Z_DEFINE_CLASS_NAME(MVideoInScreenCapture);

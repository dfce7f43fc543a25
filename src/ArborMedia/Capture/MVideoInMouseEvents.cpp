#include "ArborMedia/Capture/MVideoInMouseEvents.h"

Z_DEFINE_CLASS_NAME(MVideoInMouseEvents);

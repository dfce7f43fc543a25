#include "ArborFoundation/System/MWindowMessageProcessor.h"

Z_DEFINE_CLASS_NAME(MWindowMessageProcessor);

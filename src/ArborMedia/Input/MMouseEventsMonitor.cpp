#include "ArborMedia/Input/MMouseEventsMonitor.h"

Z_DEFINE_CLASS_NAME(MMouseEventsMonitor);

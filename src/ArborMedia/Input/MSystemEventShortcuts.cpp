#include "ArborMedia/Input/MSystemEventShortcuts.h"

Z_DEFINE_CLASS_NAME(MSystemEventShortcuts);

#include "ArborMedia/Input/MSystemEventInjection.h"

Z_DEFINE_CLASS_NAME(MSystemEventInjection);

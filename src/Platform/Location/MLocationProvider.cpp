#include "Platform/Location/MLocationProvider.h"

Z_DEFINE_CLASS_NAME(MLocationEvents);
Z_DEFINE_CLASS_NAME(MLocationProvider);

#include "Platform/Sessions/MSessionSource.h"

Z_DEFINE_CLASS_NAME(MSessionSource);

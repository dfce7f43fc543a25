#include "Engine/TLP/File/MTLPFileShareProvider.h"

Z_DEFINE_CLASS_NAME(MTLPFileShareProvider);

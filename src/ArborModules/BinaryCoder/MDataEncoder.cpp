#include "ArborModules/BinaryCoder/MDataEncoder.h"

Z_DEFINE_CLASS_NAME(MDataEncoder);

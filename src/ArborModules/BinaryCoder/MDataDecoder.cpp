#include "ArborModules/BinaryCoder/MDataDecoder.h"

Z_DEFINE_CLASS_NAME(MDataDecoder);

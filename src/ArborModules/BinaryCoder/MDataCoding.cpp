#include "ArborModules/BinaryCoder/MDataCoding.h"

Z_DEFINE_CLASS_NAME(MDataCoding);

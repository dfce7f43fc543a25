#include "ArborMedia/Imaging/MImageEncoderQuality.h"

Z_DEFINE_CLASS_NAME(MImageEncoderQuality);

#include "ArborMedia/Media/ZMediaCodecInterfaces.h"

Z_DEFINE_CLASS_NAME(MH264EncoderParams);
Z_DEFINE_CLASS_NAME(MHEVCEncoderParams);
Z_DEFINE_CLASS_NAME(MEncoderRateControl);
Z_DEFINE_CLASS_NAME(MEncoderQualityControl);
Z_DEFINE_CLASS_NAME(MHardwareCodecParams);
Z_DEFINE_CLASS_NAME(MH264DecoderParams);
Z_DEFINE_CLASS_NAME(MVideoAdapter);

#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"

Z_DEFINE_CLASS_NAME(MTLPEncoderFrameInfo);
Z_DEFINE_CLASS_NAME(MTLPEncoderQualityMode);
Z_DEFINE_CLASS_NAME(MTLPEncoderOpenCL);
Z_DEFINE_CLASS_NAME(MTLPEncoderExtOutput);

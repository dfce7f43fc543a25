#include "Engine/TLP/MTLPTransportCallback.h"

Z_DEFINE_CLASS_NAME(MTLPTransportCallback);

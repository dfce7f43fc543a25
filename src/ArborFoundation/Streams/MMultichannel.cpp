#include "ArborFoundation/Streams/MMultichannel.h"

Z_DEFINE_CLASS_NAME(MMultichannelSource);
Z_DEFINE_CLASS_NAME(MMultichannelDest);
Z_DEFINE_CLASS_NAME(MNetworkRateInfo);

#include "Shared/RPC/MTLAgent.h"

Z_DEFINE_CLASS_NAME(MTLAgent);

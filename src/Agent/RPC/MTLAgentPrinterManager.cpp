#include "Agent/RPC/MTLAgentPrinterManager.h"

Z_DEFINE_CLASS_NAME(MTLAgentPrinterManager);

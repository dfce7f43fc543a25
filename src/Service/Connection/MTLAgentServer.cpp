#include "Service/Connection/MTLAgentServer.h"

Z_DEFINE_CLASS_NAME(MTLAgentServer);

#include "ArborModules/Network/ZBonjourServer.h"

Z_DEFINE_CLASS_NAME(ZBonjourServer);

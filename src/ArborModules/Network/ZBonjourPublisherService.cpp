#include "ArborModules/Network/ZBonjourPublisherService.h"

Z_DEFINE_CLASS_NAME(ZBonjourPublisherService);

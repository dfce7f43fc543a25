#include "Agent/Chat/MTLMessageListOwner.h"

Z_DEFINE_CLASS_NAME(MTLMessageListOwner);

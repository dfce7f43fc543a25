#include "Shared/RPC/MTLChatDelegate.h"

Z_DEFINE_CLASS_NAME(MTLChatDelegate);

#include "Agent/Chat/MTLChat.h"

Z_DEFINE_CLASS_NAME(MTLChat);

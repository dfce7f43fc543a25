#include "Agent/App/Wx/MTLChatOpener.h"

Z_DEFINE_CLASS_NAME(MTLChatOpener);

#include "Agent/App/MTLAgentDefaults.h"

Z_DEFINE_CLASS_NAME(MTLAgentDefaults);

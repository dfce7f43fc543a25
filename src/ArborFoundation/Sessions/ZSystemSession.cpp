#include "ArborFoundation/Sessions/ZSystemSession.h"

Z_DEFINE_CLASS_NAME(ZSystemSession);

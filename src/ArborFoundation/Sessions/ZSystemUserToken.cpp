#include "ArborFoundation/Sessions/ZSystemUserToken.h"

Z_DEFINE_CLASS_NAME(ZSystemUserToken);

#include "Agent/Update/ZUpdaterUIController.h"

Z_DEFINE_CLASS_NAME(ZUpdaterUIController);

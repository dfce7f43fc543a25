#include "Shared/Update/ZUpdaterUIController.h"

Z_DEFINE_CLASS_NAME(ZUpdaterUIController);

#include "ArborModules/HTTPProto/MDownloadQueueDelegate.h"

Z_DEFINE_CLASS_NAME(MDownloadQueueDelegate);

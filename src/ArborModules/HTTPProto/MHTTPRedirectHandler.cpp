#include "ArborModules/HTTPProto/MHTTPRedirectHandler.h"

Z_DEFINE_CLASS_NAME(MHTTPRedirectHandler);

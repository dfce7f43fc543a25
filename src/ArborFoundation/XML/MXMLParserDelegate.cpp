#include "ArborFoundation/XML/MXMLParserDelegate.h"

Z_DEFINE_CLASS_NAME(MXMLParserDelegate);

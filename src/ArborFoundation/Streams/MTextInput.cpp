#include "ArborFoundation/Streams/MTextInput.h"

Z_DEFINE_CLASS_NAME(MTextInput);

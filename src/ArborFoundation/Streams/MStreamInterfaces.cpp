#include "ArborFoundation/Streams/MStreamInterfaces.h"

Z_DEFINE_CLASS_NAME(MInputStreamAsyncRead);
Z_DEFINE_CLASS_NAME(MStreamSeeking);
Z_DEFINE_CLASS_NAME(MOutputStreamFlush);
Z_DEFINE_CLASS_NAME(MOutputStreamAsyncWrite);
Z_DEFINE_CLASS_NAME(MSubstreamInfo);
Z_DEFINE_CLASS_NAME(MStreamSocketInfo);
Z_DEFINE_CLASS_NAME(MOutputStreamBufferInfo);
Z_DEFINE_CLASS_NAME(MOutputStreamWriteIfRoom);
Z_DEFINE_CLASS_NAME(MStreamPriority);

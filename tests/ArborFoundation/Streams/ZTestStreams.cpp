#include "ZTestStreams.h"

namespace ZStreamTest {
Z_DEFINE_CLASS_NAME(ZPipeInputStream);
Z_DEFINE_CLASS_NAME(ZFixedInputStream);
Z_DEFINE_CLASS_NAME(ZSinkOutputStream);
Z_DEFINE_CLASS_NAME(ZManualRunLoop);
Z_DEFINE_CLASS_NAME(ZCompletionRecorder);
}  // namespace ZStreamTest

#include "ZBinaryCoderTestSupport.h"

namespace coder_test {
Z_DEFINE_CLASS_NAME(RecordingStream);
Z_DEFINE_CLASS_NAME(TestRecord);
}  // namespace coder_test

// jpeglib.h expects size_t and FILE to be declared before it.
#include <cstdio>

#include <jpeglib.h>

#include "ArborMedia/Imaging/ZJPEGErrorManager.h"

namespace {

// Level -1 is a warning; trace messages (0 and up) are dropped.
void emitMessage(j_common_ptr common, int level) {
    if (level < 0)
        ZJPEGErrorManager::fail(common);
}

void outputMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* ZJPEGErrorManager::install() {
    jpeg_std_error(&base);
    base.error_exit = fail;
    base.emit_message = emitMessage;
    base.output_message = outputMessage;
    return &base;
}

void ZJPEGErrorManager::fail(j_common_ptr common) {
    std::longjmp(reinterpret_cast<ZJPEGErrorManager*>(common->err)->failure, 1);
}

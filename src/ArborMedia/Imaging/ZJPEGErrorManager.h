// ZJPEGErrorManager: libjpeg's error handling for our compressors and
// decompressors. libjpeg's default prints and calls exit(); this one jumps
// back to a setjmp in the function that runs libjpeg, which destroys the
// (de)compressor and fails. Warnings (corrupt or missing data, which libjpeg
// would cover with made-up pixels) jump as well; no message is printed.
//
// Only for .cpp files: include <cstdio> and <jpeglib.h> first. Only
// libjpeg's C frames and functions without destructors may lie between the
// jump and its target.
#pragma once

#include <csetjmp>

struct ZJPEGErrorManager {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer is ours too
    std::jmp_buf failure;

    // Fills base and answers it, for the (de)compressor's err field.
    jpeg_error_mgr* install();
    // Jumps to the failure of the manager installed in common.
    [[noreturn]] static void fail(j_common_ptr common);
};

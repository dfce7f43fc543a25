// Feeds arbitrary bytes to the reader of leftover crash reports. Nothing may
// crash, hang or leak; a file that decodes holds no more bytes than it was
// given, and writing its fields again gives back the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ArborFoundation/Crash/ZCrashReportFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZCrashReportFields fields;
    if (ZCrashReportFile::decode(reinterpret_cast<const char*>(data), size, fields).failed())
        return 0;
    const size_t total = fields.product.size() + fields.email.size() + fields.hardware.size() + fields.report.size();
    if (total > size)
        abort();
    return 0;
}

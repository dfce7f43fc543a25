// Splits the Exec line of arbitrary desktop entry files; nothing may crash,
// hang or leak, and no argument is longer than the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Power/ZDesktopEntryExec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& argument : ZDesktopEntryExec::arguments(text)) {
        if (argument.size() > text.size())
            std::abort();
    }
    return 0;
}

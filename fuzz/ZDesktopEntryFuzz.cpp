// Reads the icon of arbitrary desktop entry files; nothing may crash, hang or
// leak, and the answer is always text taken from one line of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PlatformBackends/ArborMedia/FileIcons/ZFileIconExtractorLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string icon = ZFileIconExtractorLinux::desktopEntryIcon(text);
    if (icon.size() > text.size() || icon.find('\n') != std::string::npos ||
        (!icon.empty() && text.find(icon) == std::string::npos))
        std::abort();
    return 0;
}

// Feeds arbitrary bytes to the reader of apt's simulated-upgrade output.
// Nothing may crash, hang or leak; a count that comes out is exactly the
// number of install lines of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Updates/ZAptUpgradeSimulation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t count = 0;
    if (!ZAptUpgradeSimulation::installCount(text, count))
        return 0;
    uint32_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, 5, "Inst ") == 0 && end - start >= 5)
            ++lines;
        start = end + 1;
    }
    if (lines != count)
        abort();
    return 0;
}

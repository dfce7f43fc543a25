// Reads arbitrary desktop entry files as the application list does (the
// entry's keys and the split of its Exec line); nothing may crash, hang or
// leak, and no field is longer than the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Agent/Tasks/TLDesktopEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TLDesktopEntry entry = TLDesktopEntry::parse(text);
    if (entry.type.size() > size || entry.name.size() > size || entry.icon.size() > size)
        std::abort();
    for (const std::string& argument : entry.arguments) {
        if (argument.size() > size)
            std::abort();
    }
    if (entry.isShownApplication() && (entry.arguments.empty() || entry.name.empty()))
        std::abort();
    return 0;
}

// Arbitrary bytes as a message from the conversation page and as a script's
// numeric result. Nothing may crash; an accepted message must start with its
// own name and a colon, and every accepted number must stay within 15 digits
// and read back the same from its decimal text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Agent/Chat/TLMessageListPageMessage.h"

namespace {

constexpr int64_t kLimit = 999999999999999;  // the largest 15-digit number

void checkNumber(int64_t value) {
    if (value > kLimit || value < -kLimit)
        __builtin_trap();
    int64_t again = 0;
    if (!TLMessageListPageMessage::parseNumber(std::to_string(value), again) || again != value)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int64_t value = 0;
    switch (TLMessageListPageMessage::parse(text, value)) {
    case TLMessageListPageMessage::kScroll:
        if (text.rfind(std::string(TLMessageListPageMessage::kScrollName) + ":", 0) != 0)
            __builtin_trap();
        checkNumber(value);
        break;
    case TLMessageListPageMessage::kContextMenu:
        if (text.rfind(std::string(TLMessageListPageMessage::kContextMenuName) + ":", 0) != 0)
            __builtin_trap();
        checkNumber(value);
        break;
    case TLMessageListPageMessage::kNone:
        break;
    }
    if (TLMessageListPageMessage::parseNumber(text, value))
        checkNumber(value);
    return 0;
}

#include "ArborFoundation/Text/ZStringToUTF8.h"

#include "ArborFoundation/Text/ZString.h"

std::string ZStringToUTF8(const ZString* text, const char* whenNone) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? std::string(utf8) : std::string(whenNone ? whenNone : "");
}

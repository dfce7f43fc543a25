// Arbitrary bytes as a viewer's facts for the consent prompt: the first
// byte picks the key (and whether the value is a string at all), the rest
// are UTF-16 units of the value. The name the prompt shows must be one line
// of at most kMaxNameLength characters (plus the guest template) with no
// control, separator or bidirectional character and no lone surrogate.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Agent/App/TLRequestText.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

bool isForbidden(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::u16string units;
    for (size_t i = 1; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    ZRef<ZMutableDictionary> facts = ZMutableDictionary::dictionary();
    const char* key = (data[0] & 1) ? "email" : "machineuid";
    ZRef<ZObject> value;
    if (data[0] & 2)
        value = ZNumber::numberWithInt(static_cast<int>(units.size()));  // a wrong kind counts as absent
    else
        value = ZString::stringWithCharacters(units.data(), units.size());
    if (facts && value)
        (void)facts->setObjectForKey(value.get(), ZString::constant(key).get());  // a refused value counts as absent

    const std::u16string guest = u"Remote user %s";
    const std::u16string unnamed = u"Unnamed user";
    const std::u16string name = TLRequestText::requesterName((data[0] & 4) ? nullptr : facts.get(), guest, unnamed);
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                abort();  // a lone high half
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            abort();  // a lone low half
        }
        if (isForbidden(c))
            abort();
        ++characters;
    }
    if (characters > TLRequestText::kMaxNameLength + std::max(guest.size(), unnamed.size()))
        abort();
    return 0;
}

#include "Agent/App/TLRequestText.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"

namespace TLRequestText {

namespace {

// Characters that would start a new line, reorder the text around them or
// make no sense alone.
bool isRemoved(char32_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
        return true;  // C0, DEL, C1 (among them NEL)
    if (c == 0x2028 || c == 0x2029)
        return true;  // line and paragraph separators
    if (c == 0x061C || c == 0x200E || c == 0x200F)
        return true;  // Arabic letter mark, LRM, RLM
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return true;  // embeddings, overrides and isolates
    return false;
}

std::u16string stringOf(const ZDictionary* dictionary, const char* key) {
    if (!dictionary)
        return {};
    ZRef<ZString> value = dictionary->objectForKeyOfClass<ZString>(ZString::constant(key).get());
    if (!value || value->length() == 0)
        return {};
    return std::u16string(value->characters(), static_cast<size_t>(value->length()));
}

}  // namespace

std::u16string plainText(const std::u16string& text, size_t maxLength) {
    std::u16string out;
    size_t characters = 0;
    bool isCut = false;
    size_t lastWhole = 0;  // out's length before the character that would pass maxLength - 1
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A pair makes one character; a high half without its low half is dropped.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                continue;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            continue;  // a low half alone
        }
        if (!isRemoved(c)) {
            if (characters == maxLength) {
                isCut = true;
                break;
            }
            if (maxLength > 0 && characters == maxLength - 1)
                lastWhole = out.size();
            out.append(text, i, units);
            ++characters;
        }
        i += units - 1;
    }
    if (isCut && maxLength > 0) {
        out.resize(lastWhole);
        out.push_back(u'\u2026');
    }
    return out;
}

std::u16string plainText(const ZString* text, size_t maxLength) {
    if (!text || text->length() == 0)
        return {};
    return plainText(std::u16string(text->characters(), static_cast<size_t>(text->length())), maxLength);
}

std::u16string fill(const std::u16string& format, const std::u16string& value) {
    const size_t at = format.find(u"%s");
    if (at == std::u16string::npos)
        return format;
    std::u16string out = format;
    out.replace(at, 2, value);
    return out;
}

std::u16string requesterName(const ZDictionary* credentials, const std::u16string& guestTemplate,
                             const std::u16string& unnamed) {
    std::u16string email = plainText(stringOf(credentials, "email"), kMaxNameLength);
    if (!email.empty())
        return email;
    std::u16string machine = plainText(stringOf(credentials, "machineuid"), kMaxNameLength);
    return machine.empty() ? unnamed : fill(guestTemplate, machine);
}

}  // namespace TLRequestText

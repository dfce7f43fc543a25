#include "Agent/Chat/TLMessageListPageMessage.h"

TLMessageListPageMessage::Kind TLMessageListPageMessage::parse(std::string_view message, int64_t& value) {
    const size_t colon = message.find(':');
    if (colon == std::string_view::npos)
        return kNone;
    const std::string_view name = message.substr(0, colon);
    const Kind kind = name == kScrollName ? kScroll : name == kContextMenuName ? kContextMenu : kNone;
    int64_t number = 0;
    if (kind == kNone || !parseNumber(message.substr(colon + 1), number))
        return kNone;
    value = number;
    return kind;
}

bool TLMessageListPageMessage::parseNumber(std::string_view text, int64_t& value) {
    // A JSON string's quotes go first.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    const bool isNegative = !text.empty() && text.front() == '-';
    if (isNegative)
        text.remove_prefix(1);
    // At least one digit, and few enough that the sum below cannot overflow.
    if (text.empty() || text.size() > kMaxDigits)
        return false;
    int64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    value = isNegative ? -result : result;
    return true;
}

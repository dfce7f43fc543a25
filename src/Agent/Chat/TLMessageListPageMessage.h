// TLMessageListPageMessage: what the conversation page tells its controller
// through the one script message handler, "name:number": "scroll:<n>" after
// the page scrolled (the new scroll position) and "contextmenu:<n>" when the
// reader asked for the context menu. The toolkit does not say which handler a
// message came through, so the name travels in the message. The page shows
// peer text, so anything else is not ours and is dropped.
//
// Plain functions of the text; any thread.
#pragma once

#include <cstdint>
#include <string_view>

class TLMessageListPageMessage {
public:
    enum Kind { kNone, kScroll, kContextMenu };

    static constexpr const char* kScrollName = "scroll";
    static constexpr const char* kContextMenuName = "contextmenu";
    // The most digits a number may have: any such number fits in int64_t.
    static constexpr size_t kMaxDigits = 15;

    // The kind of the message, with its number in value; kNone (value
    // untouched) for anything but one of the two names, a colon and a number
    // as parseNumber reads it.
    static Kind parse(std::string_view message, int64_t& value);
    // A whole decimal number of 1 to kMaxDigits digits with an optional minus
    // sign, optionally as a JSON string ("12", as a script's result may
    // come); false (value untouched) for anything else.
    static bool parseNumber(std::string_view text, int64_t& value);
};

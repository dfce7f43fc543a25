// TLChatEnvelope: the chat envelopes this agent sends to the cloud, and the
// typed reads of the envelopes it receives. Every envelope is a dictionary
// {"tag", "chatuid" (not on queries), "content": array of items}; received
// ones come from chat peers through the cloud, so a value of the wrong kind
// reads as absent and nothing here trusts a length or a type.
//
// Stateless helpers; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"

class ZArray;
class ZDate;
class ZDictionary;
class ZMutableDictionary;
class ZNumber;
class ZString;

class TLChatEnvelope {
public:
    // Texts are cut into chunks of this many UTF-16 units, and only this many
    // units of one text are sent.
    static constexpr uint64_t kChunkUnits = 4000;
    static constexpr uint64_t kMaxTextUnits = 128000;
    // Messages asked for by one history query.
    static constexpr int32_t kHistoryCount = 30;

    // The key or value string for a literal (shared, made once).
    static ZRef<ZString> key(const char* literal);

    // {"tag": "iq", "content": [{"query": query}]}: "get-chats",
    // "get-undelivered".
    static ZRef<ZMutableDictionary> query(const char* query);
    // {"tag": "iq", "content": [{"chatuid", "query": "get-history", "from",
    // "count": 30}]}; "from" left out when null.
    static ZRef<ZMutableDictionary> historyQuery(ZString* dialogID, ZNumber* from);
    // {"chatuid", "tag", "content"}; "chatuid" left out when null.
    static ZRef<ZMutableDictionary> envelope(ZString* dialogID, const char* tag, ZArray* content);
    // A presence envelope of one item {"type": type} with "uids" when given.
    static ZRef<ZMutableDictionary> presence(ZString* dialogID, const char* type, ZArray* uids);
    // A text item {"type": "chat", "body", "tmpuid", "hash"}.
    static ZRef<ZMutableDictionary> textItem(ZString* body, int64_t tmpuid, ZString* hash);

    // The hash of a text sent at a time: MD5 of the body's UTF-8 bytes
    // followed by the time in seconds since 2001 printed as "%f", in
    // upper-case hexadecimal. Null when the body has no UTF-8 form.
    static ZRef<ZString> textHash(const ZString* body, double secondsSince2001);
    // The ranges of the chunks a text is sent as: at most kMaxTextUnits
    // units, in chunks of kChunkUnits. A cut never splits a surrogate pair:
    // a pair that would straddle a cut goes whole into the next chunk, and a
    // pair straddling the length limit is left out. Empty for null or "".
    static std::vector<ZRange> textChunks(const ZString* text);

    // Typed reads: the value when it has the kind, else null (or false).
    static ZRef<ZString> stringValue(const ZDictionary* dictionary, const char* key);
    static ZRef<ZArray> arrayValue(const ZDictionary* dictionary, const char* key);
    static ZRef<ZDictionary> dictionaryValue(const ZDictionary* dictionary, const char* key);
    static ZRef<ZDate> dateValue(const ZDictionary* dictionary, const char* key);
    // An integer number (not a boolean, not a floating one).
    static ZRef<ZNumber> integerValue(const ZDictionary* dictionary, const char* key);
    static bool isInteger(MObject* value);
    // Whether the value is a string equal to the literal.
    static bool isString(MObject* value, const char* literal);
};

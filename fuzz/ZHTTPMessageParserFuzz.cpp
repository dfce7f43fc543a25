// Feeds arbitrary bytes, as a peer could send them, to the HTTP message
// parser at split points drawn from the input itself. Nothing may crash,
// hang, leak or read past the bytes, and the split points must not matter:
// the same bytes in one feed give the same result, state and message. A
// message that parses is turned into a request or response and written out
// again, and its written head must parse again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZMIMENode.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Everything a parse decided, as one comparable text.
std::string picture(const ZHTTPMessage* m) {
    std::string s = std::to_string(m->kind()) + "|" + std::to_string(m->parseState()) + "|" + ZStringToUTF8(m->method().get(), "<null>") +
                    "|" + ZStringToUTF8(m->url().get(), "<null>") + "|" + ZStringToUTF8(m->protocol().get(), "<null>") + "|" +
                    std::to_string(m->statusCode()) + "|" + ZStringToUTF8(m->reasonPhrase().get(), "<null>") + "|" +
                    std::to_string(m->remainingBodyLength());
    ZRef<ZMutableDictionary> fields = m->header()->dictionary();
    ZRef<ZMutableArray> keys = fields->allKeys();
    s += "|" + std::to_string(keys->count());
    for (uint64_t i = 0; i < keys->count(); ++i) {
        ZString* key = ZConformsTo<ZString>(keys->objectAtIndexUnretained(i));
        ZRef<ZString> value = fields->stringForKey(key);
        s += "|" + ZStringToUTF8(key, "<null>") + "=" + ZStringToUTF8(value.get(), "<null>");
    }
    ZRef<ZMutableData> body = m->body();
    if (body && body->length())
        s.append(static_cast<const char*>(body->bytes()), body->length());
    return s;
}

struct Outcome {
    ZRef<ZHTTPMessage> parser;
    ZResult result;
    uint64_t consumed = 0;
};

Outcome parse(bool isRequest, bool headOnly, const uint8_t* data, size_t size, const std::vector<size_t>& cuts) {
    Outcome out;
    out.parser = isRequest ? ZHTTPMessage::requestParser() : ZHTTPMessage::responseParser();
    size_t start = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : size;
        if (end <= start)
            continue;
        uint64_t consumed = 0;
        out.result = out.parser->appendBytes(data + start, end - start, &consumed, headOnly);
        check(consumed <= end - start);
        out.consumed += consumed;
        // Stop once failed, or once the message (or the head) has ended: the
        // bytes after it belong to whatever follows.
        const bool isDone = headOnly ? out.parser->isHeadComplete() : out.parser->isComplete();
        if (out.result.failed() || isDone)
            break;
        check(consumed == end - start);
        start = end;
    }
    return out;
}

void exercise(const ZHTTPMessage* message) {
    if (message->isRequest()) {
        ZRef<ZHTTPRequest> request = ZHTTPRequest::requestWithMessage(message);
        if (!request)
            return;
        for (bool viaProxy : {false, true}) {
            ZRef<ZData> wire = request->serializedData(viaProxy);
            if (!wire)
                continue;
            // What we write must read back as one whole message.
            ZRef<ZHTTPMessage> again = ZHTTPMessage::requestParser();
            uint64_t consumed = 0;
            ZResult r = again->appendBytes(wire->bytes(), wire->length(), &consumed, false);
            check(r.ok() || r == kZErrHTTPHeadTooLong);
            if (r.ok())
                check(again->isComplete() && consumed == wire->length());
        }
        request->description();
        ZRef<ZObject> copy = request->mutableCopy();
        if (ZMutableHTTPRequest* editable = ZConformsTo<ZMutableHTTPRequest>(copy))
            editable->setBodyData(request->body().get());
        request->parameters();
    } else {
        ZRef<ZHTTPResponse> response = ZHTTPResponse::responseWithMessage(message);
        check(response.get() != nullptr);
        ZRef<ZData> wire = response->serializedData();
        ZRef<ZHTTPMessage> again = ZHTTPMessage::responseParser();
        uint64_t consumed = 0;
        ZResult r = again->appendBytes(wire->bytes(), wire->length(), &consumed, false);
        check(r.ok() || r == kZErrHTTPHeadTooLong);
        if (r.ok())
            check(again->isComplete() && consumed == wire->length());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    if (size < 2)
        return 0;
    // The first byte chooses the parser and the mode, the second seeds the
    // split points; the rest is the peer's bytes.
    const bool isRequest = data[0] & 1;
    const bool headOnly = data[0] & 2;
    uint32_t seed = data[1] * 2654435761u + 1;
    data += 2;
    size -= 2;

    std::vector<size_t> cuts;
    for (size_t at = 0; size > 0 && cuts.size() < 64;) {
        seed = seed * 1103515245u + 12345u;
        at += 1 + (seed >> 16) % (size / 8 + 2);
        if (at >= size)
            break;
        cuts.push_back(at);
    }

    Outcome split = parse(isRequest, headOnly, data, size, cuts);
    Outcome whole = parse(isRequest, headOnly, data, size, {});
    check(split.result == whole.result);
    check(picture(split.parser.get()) == picture(whole.parser.get()));
    if (whole.result.ok())
        check(split.consumed == whole.consumed);

    ZRef<ZHTTPMessage> message = whole.parser;
    if (whole.result.ok() && message->isHeadComplete()) {
        check(message->headData().get() != nullptr);
        message->description();
        exercise(message.get());
    }
    // The body (or the raw bytes) as a multipart body with a boundary taken
    // from its start.
    if (size > 4) {
        ZRef<ZData> bytes = ZData::dataWithBytes(data, size);
        ZRef<ZString> boundary = ZString::stringWithBytes(data, 1 + data[0] % 4, kZStringEncodingUTF8);
        if (boundary)
            ZMIMENode::partsFromMultipartData(bytes.get(), boundary.get());
    }
    return 0;
}

#include "Service/Cloud/TLHyperMessage.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLHyperMessage);

namespace {

constexpr const char kTag[] = "TLHyperProto";

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

}  // namespace

TLHyperMessage::~TLHyperMessage() = default;

void* TLHyperMessage::conformsTo(ZClassName name) { return ZConformsToChain<TLHyperMessage, ZObject>(this, name); }

ZRef<TLHyperMessage> TLHyperMessage::make(bool isRequest, const ZString* name, const ZDictionary* fields) {
    if (!name)
        return nullptr;
    ZRef<TLHyperMessage> message(new TLHyperMessage);
    message->m_isRequest = isRequest;
    message->m_name.reset(const_cast<ZString*>(name));
    message->m_fields.reset(const_cast<ZDictionary*>(fields));
    return message;
}

ZRef<TLHyperMessage> TLHyperMessage::requestWithName(const ZString* name, const ZDictionary* fields) {
    return make(/*isRequest=*/true, name, fields);
}

ZRef<TLHyperMessage> TLHyperMessage::responseWithName(const ZString* name, const ZDictionary* fields) {
    return make(/*isRequest=*/false, name, fields);
}

ZRef<TLHyperMessage> TLHyperMessage::fromDictionary(MObject* object) {
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(object);
    if (!dictionary) {
        ZLog(kTag, nullptr, kZLogInfo, "tunnel message refused: not a dictionary (%s)", object ? object->className() : "null");
        return nullptr;
    }
    ZRef<ZString> type = dictionary->stringForKey(text("type").get());
    ZRef<ZString> name = dictionary->stringForKey(text("message").get());
    if (!type || !name) {
        ZLog(kTag, nullptr, kZLogInfo, "tunnel message refused: %s missing or not a string",
             !type ? "\"type\"" : "\"message\"");
        return nullptr;
    }
    const bool isRequest = type->isEqual(text("request").get());
    // Copied, so that a mutable dictionary of the reader cannot change the
    // message afterwards.
    ZRef<ZDictionary> fields = ZDictionary::dictionaryWithDictionary(dictionary);
    if (!fields)
        return nullptr;
    return make(isRequest, name.get(), fields.get());
}

ZRef<ZDictionary> TLHyperMessage::dictionary() const {
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    if (!result || result->setObjectForKey(text(m_isRequest ? "request" : "response").get(), text("type").get()).failed() ||
        result->setObjectForKey(m_name.get(), text("message").get()).failed() ||
        (m_fields && result->addEntriesFromDictionary(m_fields.get()).failed()))
        return nullptr;
    return result;
}

ZRef<ZString> TLHyperMessage::description() const {
    if (!m_fields)
        return ZString::stringWithFormat("TLHyperMessage %N", static_cast<ZObject*>(m_name.get()));
    ZRef<ZString> fields = m_fields->description();
    return ZString::stringWithFormat("TLHyperMessage %N %N", static_cast<ZObject*>(m_name.get()),
                                     static_cast<ZObject*>(fields.get()));
}

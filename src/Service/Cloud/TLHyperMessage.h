// TLHyperMessage: one message of a cloud connection, as carried on a gateway
// tunnel stream: a dictionary with the envelope keys "type" ("request" or
// "response") and "message" (the name), and the message's fields beside them
// at the top level.
//
// Writing sets the envelope first and adds the fields over it. Reading takes
// any dictionary whose "type" and "message" are strings; "type" equal to
// "request" makes a request, any other text a response, and the fields of a
// read message are the whole dictionary, envelope included.
//
// Threads: fixed once made; may be shared.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MObject;
class ZDictionary;
class ZString;

class TLHyperMessage : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new message; fields may be null. Null for a null name.
    static ZRef<TLHyperMessage> requestWithName(const ZString* name, const ZDictionary* fields);
    static ZRef<TLHyperMessage> responseWithName(const ZString* name, const ZDictionary* fields);
    // The message a peer sent; null (logged) when the object is not a
    // dictionary or its "type" or "message" is missing or not a string.
    static ZRef<TLHyperMessage> fromDictionary(MObject* object);

    // The envelope dictionary to be written: "type", "message", then the
    // fields over them. Null only when memory is short.
    ZRef<ZDictionary> dictionary() const;

    bool isRequest() const { return m_isRequest; }
    ZString* name() const { return m_name.get(); }
    // May be null.
    ZDictionary* fields() const { return m_fields.get(); }

    // "TLHyperMessage <name>", then a blank and the fields' description when
    // there are fields.
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    TLHyperMessage() = default;
    ~TLHyperMessage() override;

private:
    static ZRef<TLHyperMessage> make(bool isRequest, const ZString* name, const ZDictionary* fields);

    bool m_isRequest = false;
    ZRef<ZString> m_name;
    ZRef<ZDictionary> m_fields;
};

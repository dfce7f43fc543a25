// MXMLParserDelegate: receives the events of a ZXMLParser run in delegate
// mode, on the thread that runs the parse. A delegate must not start another
// parse on the same parser from inside these calls.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZMutableDictionary;
class ZString;

class MXMLParserDelegate : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // An element opened; attributes maps each attribute name to its value
    // (both strings).
    virtual void didStartElement(ZString* name, ZMutableDictionary* attributes) = 0;
    virtual void didEndElement(ZString* name) = 0;
    // A piece of character data as the parser delivers it; one run of text
    // may come in several pieces.
    virtual void foundCharacters(ZString* text) = 0;
    // The parse failed; the message says why.
    virtual void parseError(ZString* message) = 0;

protected:
    ~MXMLParserDelegate() override = default;
};

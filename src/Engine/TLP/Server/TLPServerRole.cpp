#include "Engine/TLP/Server/TLPServerRole.h"

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/TLPServer.h"

ZObject* TLPServerRole::object() const {
    return &m_server;
}

const char* TLPServerRole::descriptionOf(const ZObject* object, ZRef<ZString>& holder) {
    holder = object ? object->description() : nullptr;
    return holder && holder->UTF8String() ? holder->UTF8String() : "(null)";
}

#include "Engine/TLP/Server/TLPServerRole.h"

#include "Engine/TLP/Server/TLPServer.h"

ZObject* TLPServerRole::object() const {
    return &m_server;
}

// TLPServerRole: the base of the parts a TLPServer is made of (its handshake,
// its channels, its user proxy and its sessions). A part is no object of its
// own: it is a member of its server and lives exactly as long. A selector aimed
// at a part's method names the server as its target, so scheduling one keeps
// the whole server alive, as a selector aimed at the server does, and removing
// the server's callbacks removes the parts' too.
//
// Threads: a part has no lock of its own. Its entry points take the server's
// lock (recursive), and its "...Locked" methods expect it held; the server's
// header says which thread calls what.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZRef.h"

class TLPServer;
class ZObject;
class ZString;

class TLPServerRole {
public:
    // The server: the target that selectors aimed at this part count.
    ZObject* object() const;

    TLPServerRole(const TLPServerRole&) = delete;
    TLPServerRole& operator=(const TLPServerRole&) = delete;

protected:
    using Lock = std::unique_lock<std::recursive_mutex>;

    explicit TLPServerRole(TLPServer& server) : m_server(server) {}
    ~TLPServerRole() = default;

    // The object's description for a log line ("(null)" for none); holder
    // keeps the text alive.
    static const char* descriptionOf(const ZObject* object, ZRef<ZString>& holder);

    TLPServer& m_server;  // owns this part
};

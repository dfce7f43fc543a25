// TLHyperUDPProbe: the datagrams of the UDP probe. A probe is a binary
// property list {"session", "src_ip", "src_port", "try", "ts"} sent to one of
// the gateway's UDP targets; the target answers with a binary property list
// holding at least "session" (string), "ip_address" (the public address it
// saw the probe come from, numeric text) and "port" (the public port, an
// integer).
//
// Replies come from the network: readReply checks every key it uses and
// names what was wrong, so that the probe can drop the datagram with a
// reason.
//
// Threads: no state.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZData;
class ZDictionary;
class ZSocketAddress;
class ZSocketEndpoint;
class ZString;

class TLHyperUDPProbe {
public:
    TLHyperUDPProbe() = delete;

    // A probe larger than this is logged ("datagram too big") and sent all
    // the same.
    static constexpr uint64_t kLargestDatagram = 1400;

    // The probe datagram: session, the socket's local address text and port,
    // the number of earlier probes to the same target, and the sending time
    // in seconds since 2001-01-01 UTC. Null without a session or a local
    // endpoint, or when memory is short.
    static ZRef<ZData> datagram(const ZString* session, const ZSocketEndpoint* localEndpoint, int64_t tryIndex,
                                double timestamp);

    enum class Status {
        kOK,
        kNotPropertyList,   // not a binary property list
        kNotDictionary,     // a property list whose top object is no dictionary
        kNoSession,         // "session" missing or not a string
        kBadAddress,        // "ip_address" missing, not a string or not a numeric address
        kBadPort,           // "port" missing, not an integer or outside 1 to 65535
    };
    // A short text for the log ("not a property list", ...).
    static const char* statusName(Status status);

    // Its special members are defined beside readReply, where the member
    // types are complete.
    struct Reply {
        Reply();
        ~Reply();
        Reply(const Reply&);
        Reply(Reply&&) noexcept;
        Reply& operator=(const Reply&);
        Reply& operator=(Reply&&) noexcept;

        ZRef<ZDictionary> dictionary;   // the whole reply, once it is a dictionary
        ZRef<ZString> session;          // set from kNoSession on
        ZRef<ZSocketAddress> address;   // set when the status is kOK (or kBadPort)
        int32_t port = 0;               // set when the status is kOK
    };
    // Reads one reply datagram. The fields are filled as far as the checks
    // went: a reply of another session can be told from one that lacks the
    // public endpoint. Bounded by the property-list reader's own limits.
    static Status readReply(const void* bytes, uint64_t length, Reply& reply);

    // The public endpoint a kOK reply reports; null otherwise.
    static ZRef<ZSocketEndpoint> reportedEndpoint(const Reply& reply);
};

// TLHyperDirectHello: the first bytes of a direct (TCP or ZUDP) stream of a
// cloud connection when the peer advertised crypt methods: 1024 bytes,
// encrypted as a whole with AES in ECB mode under the session key. Plain, they
// hold a 32-bit little-endian length L, a binary property list of L bytes
// {"machine_uid": the sender's machine identifier, "token": the connection
// token}, and 1020 - L random bytes (at least one).
//
// Without a session key each side sends one zero byte instead (not made
// here).
//
// Threads: no shared state; the cryptor belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"

class ZAESCryptorECB;
class ZData;
class ZString;

class TLHyperDirectHello {
public:
    TLHyperDirectHello() = delete;

    static constexpr size_t kLength = 1024;
    // The longest property list that leaves room for the length and one
    // random byte.
    static constexpr size_t kMaxListLength = kLength - 5;

    // The 1024 encrypted bytes for this side. kZErrInvalidArguments (nothing
    // made, logged) when the identifiers do not fit the frame; kZErrFail when
    // the list, the random bytes or the cipher fail.
    static ZResult make(ZAESCryptorECB* cryptor, const ZString* ownMachineUID, const ZString* token,
                        ZRef<ZData>& out);

    // Checks a peer's hello: 0 when its token equals token and its
    // "machine_uid" equals peerMachineUID (two missing values are equal, one
    // missing value is not); -1 for a length that is not whole blocks or
    // exceeds 1024 bytes ("Unaligned reply"), a list length past the buffer,
    // a list that is no dictionary or other identifiers ("Bad token or
    // machine uid"); -10 for fewer than 4 bytes.
    static ZResult check(ZAESCryptorECB* cryptor, const void* bytes, size_t length, const ZString* token,
                         const ZString* peerMachineUID);
};

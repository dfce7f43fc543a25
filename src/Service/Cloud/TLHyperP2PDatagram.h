// TLHyperP2PDatagram: the datagram the two ends of a cloud connection send
// each other over UDP while they look for a direct path. Its content is a
// dictionary in a binary property list: "machine_uid" (the sender), "is_ack"
// (true, present only once the sender has accepted a datagram of the peer)
// and "token" (the connection token, when the sender has one).
//
// Without a cryptor the datagram is the property list itself. With one it
// is framed as a 32-bit little-endian length L, the L bytes of the list and
// 1 to blockSize random bytes so that the whole is a multiple of blockSize
// (blockSize bytes when 4 + L already is one), and then encrypted as a
// whole (AES in ECB mode with the connection key).
//
// Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZAESCryptorECB;
class ZData;
class ZMutableDictionary;
class ZRandomStream;
class ZString;

class TLHyperP2PDatagram {
public:
    TLHyperP2PDatagram() = delete;

    static constexpr const char* kLogTag = "TLHyperP2P";
    // The cipher's block size, which the broker passes.
    static constexpr uint32_t kBlockSize = 16;

    // The datagram of ownMachineUID (required), with "is_ack" when isAck
    // and "token" when a token is given; framed and encrypted when a
    // cryptor is given (the pad bytes read one at a time from random).
    static ZResult make(const ZString* ownMachineUID, bool isAck, const ZString* token, ZAESCryptorECB* cryptor,
                        uint32_t blockSize, ZRandomStream* random, ZRef<ZData>& out);

    // The framing alone: length, list, pad, encrypted with the cryptor.
    static ZResult seal(const void* list, size_t length, ZAESCryptorECB* cryptor, uint32_t blockSize,
                        ZRandomStream* random, ZRef<ZData>& out);

    // The dictionary a datagram carries (a mutable copy). kZErrFail, with
    // the reason logged, for a datagram that is not a whole number of
    // blocks (with a cryptor), is shorter than its length field, gives a
    // length past its end, or whose list is no binary property list or no
    // dictionary.
    static ZResult read(const void* bytes, size_t length, ZAESCryptorECB* cryptor, uint32_t blockSize,
                        ZRef<ZMutableDictionary>& out);
};

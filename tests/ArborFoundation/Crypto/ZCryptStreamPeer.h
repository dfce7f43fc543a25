// The encrypted stream as an outside peer speaks it: a reader and a writer in
// Python over the cryptography package's AES, written from the wire format
// alone, to check our streams against.
#pragma once

#include <string>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"

// Decodes a whole wire (AES-128-CBC, zero IV, random first block, frames of a
// 16-bit big-endian length, payload and filler). Prints the plaintext in hex,
// then the frame lengths; fails on a wire that does not end on a frame.
inline constexpr const char* kZPeerStreamReader = R"PY(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key = bytes.fromhex(sys.argv[1])
wire = open(sys.argv[2], 'rb').read()
assert len(wire) % 16 == 0 and len(wire) >= 16, 'wire is not whole blocks'
d = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
plain = d.update(wire) + d.finalize()
pos, out, lengths = 16, bytearray(), []
while pos < len(plain):
    n = int.from_bytes(plain[pos:pos + 2], 'big')
    size = (n + 2 + 15) // 16 * 16
    assert pos + size <= len(plain), 'frame runs past the wire'
    out += plain[pos + 2:pos + 2 + n]
    lengths.append(n)
    pos += size
print(out.hex())
print(' '.join(map(str, lengths)))
)PY";

// Writes a wire carrying the plaintext (hex in a file) as frames of the
// given lengths, with random first block and filler.
inline constexpr const char* kZPeerStreamWriter = R"PY(
import os, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key = bytes.fromhex(sys.argv[1])
lengths = [int(x) for x in sys.argv[2].split(',')]
plain = bytes.fromhex(open(sys.argv[3]).read().strip())
assert sum(lengths) == len(plain)
clear, pos = bytearray(os.urandom(16)), 0
for n in lengths:
    frame = n.to_bytes(2, 'big') + plain[pos:pos + n]
    pos += n
    clear += frame + os.urandom(-len(frame) % 16)
e = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
open(sys.argv[4], 'wb').write(e.update(bytes(clear)) + e.finalize())
)PY";

struct ZPeerDecoded {
    bool ok = false;
    std::string plainHex;
    std::string frameLengths;
};

inline ZPeerDecoded ZPeerReadStream(const ZBytes& key, const ZBytes& wire) {
    ZPeerDecoded decoded;
    const std::string path = ZWriteTemporaryFile(std::string(wire.begin(), wire.end()));
    if (path.empty())
        return decoded;
    ZPeerOutput peer = ZRunPython(kZPeerStreamReader, ZHex(key) + " " + path);
    std::remove(path.c_str());
    std::vector<std::string> lines = peer.lines();
    if (!peer.ok || lines.size() != 2)
        return decoded;
    decoded.ok = true;
    decoded.plainHex = lines[0];
    decoded.frameLengths = lines[1];
    return decoded;
}

// The wire of the peer's writer; empty on failure.
inline ZBytes ZPeerWriteStream(const ZBytes& key, const std::vector<uint32_t>& lengths, const ZBytes& plain) {
    std::string list;
    for (uint32_t n : lengths)
        list += (list.empty() ? "" : ",") + std::to_string(n);
    const std::string plainPath = ZWriteTemporaryFile(ZHex(plain) + "\n");
    const std::string wirePath = ZWriteTemporaryFile("");
    ZPeerOutput peer = ZRunPython(kZPeerStreamWriter, ZHex(key) + " " + list + " " + plainPath + " " + wirePath);
    std::remove(plainPath.c_str());
    ZBytes wire;
    if (peer.ok) {
        if (FILE* file = std::fopen(wirePath.c_str(), "rb")) {
            uint8_t chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                wire.insert(wire.end(), chunk, chunk + n);
            std::fclose(file);
        }
    }
    std::remove(wirePath.c_str());
    return wire;
}

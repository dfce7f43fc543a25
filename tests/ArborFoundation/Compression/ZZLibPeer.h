// Python's zlib and gzip modules as the outside peer of the compression
// tests, and inputs that exercise them.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "Support/ZPeerCommand.h"

namespace ZZLibTest {

// compress WBITS (level 9), decompress WBITS (must reach the end of the
// stream), prefix WBITS (inflates what is there, no end needed), gzip and
// gunzip (the gzip module).
inline constexpr const char* kPeerScript = R"PY(
import gzip, sys, zlib
op, wbits = sys.argv[1], int(sys.argv[2])
data = open(sys.argv[3], 'rb').read()
if op == 'compress':
    c = zlib.compressobj(9, zlib.DEFLATED, wbits)
    out = c.compress(data) + c.flush()
elif op == 'decompress':
    d = zlib.decompressobj(wbits)
    out = d.decompress(data)
    assert d.eof, 'the deflate stream did not end'
elif op == 'prefix':
    out = zlib.decompressobj(wbits).decompress(data)
elif op == 'gzip':
    out = gzip.compress(data)
elif op == 'gunzip':
    out = gzip.decompress(data)
open(sys.argv[4], 'wb').write(out)
)PY";

struct PeerResult {
    bool ok = false;
    std::string bytes;
};

inline PeerResult runPeer(const std::string& operation, int windowBits, const std::string& input) {
    PeerResult result;
    const std::string script = ZWriteTemporaryFile(kPeerScript);
    const std::string in = ZWriteTemporaryFile(input);
    const std::string out = ZWriteTemporaryFile("");
    if (!script.empty() && !in.empty() && !out.empty()) {
        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + script + " " + operation + " " + std::to_string(windowBits) +
                                           " " + in + " " + out + " 2>/dev/null");
        if (peer.ok) {
            std::ifstream file(out, std::ios::binary);
            result.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            result.ok = true;
        }
    }
    std::remove(script.c_str());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
}

// zlib's window bits of each mode.
inline int windowBits(int32_t mode) { return mode == 0 ? -15 : mode == 2 ? 31 : 15; }

// Text-like lines mixed with pseudo-random bytes: compresses, but not to
// nothing, and fills several 64 KiB steps.
inline std::string mixedBytes(size_t count, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        if (random() % 3 == 0) {
            for (int i = 0; i < 40 && bytes.size() < count; ++i)
                bytes.push_back(static_cast<char>(random()));
        } else {
            bytes += "line " + std::to_string(random() % 1000) + " of some repeated text\n";
        }
    }
    bytes.resize(count);
    return bytes;
}

}  // namespace ZZLibTest

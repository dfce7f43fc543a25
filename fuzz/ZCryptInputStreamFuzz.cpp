// Reads arbitrary frames through the encrypted input stream. The input is the
// plaintext of the wire (after its first block), so the fuzzer chooses the
// frame lengths directly; it is encrypted, then read back in pieces whose
// sizes the first byte picks. What comes out must be exactly what a plain
// frame-by-frame parse of the input gives, and nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"

namespace {
void discard(void*, const char*, size_t) {}
const uint8_t kKey[16] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const size_t readSize = 1 + data[0] * 37u;
    data += 1, size -= 1;

    // The wire: a first block, then the input padded to whole blocks.
    std::vector<uint8_t> wire(16 + (size + 15) / 16 * 16, 0);
    std::memcpy(wire.data() + 16, data, size);
    ZRef<ZAESCryptorCBC> cryptor = ZAESCryptorCBC::cryptorWithKey(kKey, 128, nullptr);
    if (cryptor->encrypt(wire.data(), static_cast<int64_t>(wire.size()), nullptr).failed())
        abort();

    // What a plain parse of the frames delivers: whole frames, then the
    // part of a cut frame that lies in whole blocks.
    const std::vector<uint8_t> clear(data, data + size);
    std::vector<uint8_t> expected;
    const size_t blocks = (size + 15) / 16 * 16;
    std::vector<uint8_t> padded(clear);
    padded.resize(blocks, 0);
    for (size_t at = 0; at + 16 <= blocks;) {
        const size_t n = (size_t{padded[at]} << 8) | padded[at + 1];
        const size_t frame = (n + 2 + 15) / 16 * 16;
        const size_t available = blocks - at;  // whole blocks that arrived
        const size_t usable = frame <= available ? n : (n < available - 2 ? n : available - 2);
        // A cut frame's last arrived block delivers all 16 bytes unless it
        // is the frame's own last block.
        expected.insert(expected.end(), padded.begin() + at + 2, padded.begin() + at + 2 + usable);
        at += frame;
    }

    ZRef<ZCryptInputStream> reader =
        ZCryptInputStream::streamWithStream(ZDataInputStream::streamWithBytes(wire.data(), wire.size()).get());
    if (reader->setKey(ZData::dataWithBytes(kKey, sizeof kKey).get()).failed())
        abort();
    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(readSize);
    for (;;) {
        uint64_t n = 0;
        ZResult r = reader->read(buffer.data(), buffer.size(), n);
        if (n > buffer.size())
            abort();
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
        if (r.failed() || (n == 0 && r.ok()))
            break;
    }
    if (got != expected)
        abort();
    return 0;
}

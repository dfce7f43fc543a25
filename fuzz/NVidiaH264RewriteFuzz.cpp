// Feeds arbitrary bytes, as a length-prefixed H.264 sample from a peer could
// carry them, to the in-place rewrite of NAL lengths into start codes. It
// must never write outside the sample; a refused sample is left unchanged;
// an accepted one keeps its length and has a start code where each length
// stood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborMedia/Decoders/NVidiaH264Decoder.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so the sanitizer sees any write past the end.
    std::vector<uint8_t> sample(data, data + size);
    ZResult result = NVidiaH264Decoder::rewriteLengthsToStartCodes(sample.data(), sample.size());
    check(sample.size() == size);
    if (result.failed()) {
        check(size == 0 || std::memcmp(sample.data(), data, size) == 0);
        return 0;
    }
    for (size_t at = 0; at < size;) {
        check(size - at >= 4);
        check(sample[at] == 0 && sample[at + 1] == 0 && sample[at + 2] == 0 && sample[at + 3] == 1);
        uint64_t unit = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 |
                        uint64_t{data[at + 3]};
        check(unit <= size - at - 4);
        check(std::memcmp(sample.data() + at + 4, data + at + 4, unit) == 0);
        at += 4 + unit;
    }
    return 0;
}

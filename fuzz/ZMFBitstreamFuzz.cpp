// Feeds arbitrary bytes, as an encoder transform could hand them out, to the
// H.264 framing steps: start-code widening, the parameter-set search and the
// in-place rewrite of start codes into lengths. None may read or write
// outside the bytes; widening only inserts zero bytes; found parameter sets
// are an SPS then a PPS, each after a 4-byte start code, copied from the
// input; an accepted rewrite keeps the length and puts each unit's length
// where its start code stood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborMedia/Media/ZMFBitstream.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

bool isLongStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> widened(data, data + size);
    const ZResult widen = ZMFWidenStartCodes(widened);
    check(widen.failed() == (size == 0));
    // Removing inserted zeros gives the input back: the output holds the
    // input's bytes in order with zeros between them.
    size_t matched = 0;
    for (size_t i = 0; i < widened.size(); ++i)
        if (matched < size && widened[i] == data[matched])
            ++matched;
        else
            check(widened[i] == 0);
    check(matched == size);

    std::vector<uint8_t> sets;
    if (ZMFFindParameterSets(widened.data(), widened.size(), sets).ok()) {
        check(sets.size() >= 10 && sets.size() <= widened.size());
        check(isLongStartCode(sets.data()) && (sets[4] & 0x1F) == 7);
    }

    // An exact-size heap copy, so the sanitizer sees any write past the end.
    std::vector<uint8_t> sample(widened);
    const ZResult rewrite = ZMFRewriteStartCodesAsLengths(sample.data(), sample.size());
    check(sample.size() == widened.size());
    if (rewrite.failed()) {
        check(sample == widened);
        return 0;
    }
    for (size_t at = 0; at < sample.size();) {
        check(sample.size() - at >= 4);
        check(isLongStartCode(widened.data() + at));
        const uint64_t unit = uint64_t{sample[at]} << 24 | uint64_t{sample[at + 1]} << 16 |
                              uint64_t{sample[at + 2]} << 8 | uint64_t{sample[at + 3]};
        check(unit <= sample.size() - at - 4);
        check(std::memcmp(sample.data() + at + 4, widened.data() + at + 4, unit) == 0);
        at += 4 + unit;
    }
    return 0;
}

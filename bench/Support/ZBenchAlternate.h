// One round of a benchmark that times our step against its peer's on the
// same input: which side goes first alternates from round to round, as the
// second one finds the input warmer in the cache.
#pragma once

#include <cstdint>

template <typename Ours, typename Peer>
inline void ZBenchAlternate(uint64_t& round, Ours&& ours, Peer&& peer) {
    const bool isOursFirst = (round++ % 2) == 0;
    if (!isOursFirst)
        peer();
    ours();
    if (isOursFirst)
        peer();
}

// The fixed-point constants of the tile codec's integer DCT (13 bits, with
// 2 extra bits kept between the two passes), shared by its plain and its
// vector forms so that both compute the same coefficients.
#pragma once

#include <cstdint>

namespace zvs_dct {

constexpr int32_t kConstBits = 13;
constexpr int32_t kPass1Bits = 2;
constexpr int32_t kFix0_298631336 = 2446;
constexpr int32_t kFix0_390180644 = 3196;
constexpr int32_t kFix0_541196100 = 4433;
constexpr int32_t kFix0_765366865 = 6270;
constexpr int32_t kFix0_899976223 = 7373;
constexpr int32_t kFix1_175875602 = 9633;
constexpr int32_t kFix1_501321110 = 12299;
constexpr int32_t kFix1_847759065 = 15137;
constexpr int32_t kFix1_961570560 = 16069;
constexpr int32_t kFix2_053119869 = 16819;
constexpr int32_t kFix2_562915447 = 20995;
constexpr int32_t kFix3_072711026 = 25172;

}  // namespace zvs_dct

// Comparison and case mapping of UTF-16 runs.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZChar.h"

// Compares two runs of units with the collation of the process's locale,
// ignoring case when bit 0 of options is set: 0 for equal, -1 when a sorts
// first, 1 otherwise (also when the comparison cannot be made).
//
// The locale is the one the environment names (LC_ALL, LC_COLLATE, LANG), read
// once; without one, C.UTF-8, whose collation is code point order. Ignoring
// case means both runs are lower-cased unit by unit first (C.UTF-8 case
// tables), then collated. Identical runs are always equal.
int ZLocaleCompareCharacters(const ZChar* a, uint64_t lengthA, uint32_t options, const ZChar* b, uint64_t lengthB);

// True when ZLocaleCompareCharacters would answer 0 for two runs of n units,
// answered without the locale for runs that are plain ASCII.
bool ZLocaleCharactersEqual(const ZChar* a, const ZChar* b, uint64_t n, uint32_t options);

// Case mapping in place, unit by unit, with the C.UTF-8 case tables
// (towupper_l / towlower_l); surrogate units and units whose mapping lies
// outside 16 bits stay as they are. Answers the number of units processed,
// which is always n.
uint64_t ZLocaleUppercaseCharacters(ZChar* units, uint64_t n);
uint64_t ZLocaleLowercaseCharacters(ZChar* units, uint64_t n);

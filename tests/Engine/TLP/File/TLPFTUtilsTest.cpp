#include "Engine/TLP/File/TLPFTUtils.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

TEST(TLPFTUtilsTest, ResultCodesBecomeFileChannelStatuses) {
    const std::pair<int32_t, int32_t> table[] = {
        {0, 0},       {-3, -14},    {-5, -5},     {-7, -7},     {-8, -4},     {-9, -12},  {-14, -3},
        {-15, -13},   {-103, -2},   {-501, -4},   {-503, -8},   {-506, -9},   {-507, -10}, {-509, -11},
        {-1, -1},     {-6, -1},     {-4, -1},     {-10, -1},    {-505, -1},   {-2, -1},   {5, -1},
    };
    for (const auto& [code, status] : table)
        EXPECT_EQ(TLPFTUtils::fileErrorFromSystemError(code), status) << code;
}

TEST(TLPFTUtilsTest, ItemNamesRefuseOnlyBlanksDotsAndBackslashes) {
    const std::pair<const char*, bool> table[] = {
        {"a.txt", true}, {" . ", true},  {"a/b", true},   {"...", true},  {"   ", false},
        {"", false},     {".", false},   {"..", false},   {"a\\b", false}, {" \\ ", false},
    };
    for (const auto& [name, isValid] : table)
        EXPECT_EQ(TLPFTUtils::isValidItemName(ZTestString(name).get()), isValid) << name;
    EXPECT_FALSE(TLPFTUtils::isValidItemName(nullptr));
}

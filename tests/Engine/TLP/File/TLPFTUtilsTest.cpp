#include "Engine/TLP/File/TLPFTUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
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

TEST(TLPFTUtilsTest, ItemNamesRefuseBlanksDotsSeparatorsAndNul) {
    const std::pair<const char*, bool> table[] = {
        {"a.txt", true}, {" . ", true},  {"...", true},   {"d\u00e9j\u00e0", true}, {"   ", false},
        {"", false},     {".", false},   {"..", false},   {"a\\b", false},          {" \\ ", false},
        {"a/b", false},  {"/", false},
    };
    for (const auto& [name, isValid] : table)
        EXPECT_EQ(TLPFTUtils::isValidItemName(ZTestString(name).get()), isValid) << name;
    const char16_t withNul[] = {u'a', 0, u'b'};
    EXPECT_FALSE(TLPFTUtils::isValidItemName(ZString::stringWithCharacters(withNul, 3).get()));
    EXPECT_FALSE(TLPFTUtils::isValidItemName(nullptr));
}

namespace {

// Cancels after a number of checks and records the totals it is told.
class Walker : public ZObject, public MTLPFileCancellator, public MTLPFTUtilsStatsProgress {
public:
    static constexpr char kClassName[] = "Walker";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Walker, ZObject, MTLPFileCancellator, MTLPFTUtilsStatsProgress>(this, name);
    }
    bool isCancelled() override { return ++checks > allowedChecks; }
    void statsDidChange(const TLPFTUtilsStats& stats) override { reportedFiles.push_back(stats.files); }
    int checks = 0;
    int allowedChecks = 1 << 30;
    std::vector<int64_t> reportedFiles;
};

std::string totals(const TLPFTUtilsStats& s) {
    return std::to_string(s.files) + " " + std::to_string(s.folders) + " " + std::to_string(s.links) + " " +
           std::to_string(s.bytes);
}

ZRef<ZArray> pathList(std::initializer_list<std::string> paths) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const std::string& path : paths)
        EXPECT_EQ(list->addObject(ZTestString(path).get()), kZOK);
    return list;
}

}  // namespace

TEST(TLPFTUtilsTest, PathStatisticsCountTreesAndStopWhenAsked) {
    ZTemporaryDirectory tree;
    std::filesystem::create_directories(tree / "top/sub");
    ASSERT_TRUE(ZWriteFile(tree / "top/ten", std::string(10, 'x')));
    ASSERT_TRUE(ZWriteFile(tree / "top/twenty", std::string(20, 'x')));
    ASSERT_TRUE(ZWriteFile(tree / "top/sub/five", std::string(5, 'x')));
    ASSERT_EQ(symlink("sub", (tree / "top/link").c_str()), 0);

    ZRef<Walker> walker(new Walker);
    TLPFTUtilsStats stats;
    ZRef<ZString> current;
    ASSERT_EQ(TLPFTUtils::pathStatistics(pathList({tree / "top"}).get(), stats, current, walker.get()), kZOK);
    EXPECT_EQ(totals(stats), "3 2 1 35");
    EXPECT_EQ(walker->reportedFiles, (std::vector<int64_t>{1, 2, 3}));
    // Totals add up over the list; no list changes nothing.
    ASSERT_EQ(TLPFTUtils::pathStatistics(pathList({tree / "top/ten", tree / "top/link"}).get(), stats, current,
                                         nullptr),
              kZOK);
    EXPECT_EQ(totals(stats), "4 2 2 45");
    EXPECT_EQ(TLPFTUtils::pathStatistics(nullptr, stats, current, nullptr), kZOK);
    EXPECT_EQ(totals(stats), "4 2 2 45");

    // A missing item stops the walk there.
    TLPFTUtilsStats missing;
    EXPECT_EQ(TLPFTUtils::pathStatistics(pathList({tree / "top/ten", tree / "gone"}).get(), missing, current, nullptr),
              kZErrFail);
    EXPECT_EQ(ZTestText(current.get()), tree / "gone");
    EXPECT_EQ(totals(missing), "1 0 0 10");
    // A cancellator that says stop, before the first path or between entries.
    for (int allowed : {0, 2}) {
        ZRef<Walker> stopping(new Walker);
        stopping->allowedChecks = allowed;
        TLPFTUtilsStats partial;
        EXPECT_EQ(TLPFTUtils::pathStatistics(pathList({tree / "top"}).get(), partial, current, stopping.get()),
                  kZErrCancelled);
        EXPECT_LT(partial.files, 3);
    }
}

TEST(TLPFTUtilsTest, PathStatisticsAgreeWithFind) {
    ZTemporaryDirectory tree;
    for (int folder = 0; folder < 6; ++folder) {
        const std::string path = tree / ("f" + std::to_string(folder) + "/g" + std::to_string(folder % 3));
        std::filesystem::create_directories(path);
        for (int file = 0; file <= folder; ++file)
            ASSERT_TRUE(ZWriteFile(path + "/" + std::to_string(file), std::string(file * 1000 + folder, 'y')));
        ASSERT_EQ(symlink("..", (path + "/up").c_str()), 0);
    }
    ZPeerOutput find = ZRunPeerCommand("cd '" + tree.path() +
                                       "' && echo $(find . -type f | wc -l) $(find . -type d | wc -l) "
                                       "$(find . -type l | wc -l) $(find . -type f -printf '%s\\n' | "
                                       "awk '{s+=$1} END {print s+0}')");
    ASSERT_TRUE(find.ok);
    TLPFTUtilsStats stats;
    ZRef<ZString> current;
    ASSERT_EQ(TLPFTUtils::pathStatistics(pathList({tree.path()}).get(), stats, current, nullptr), kZOK);
    EXPECT_EQ(totals(stats) + "\n", find.text);
}

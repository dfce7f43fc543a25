#include "Platform/Crash/ZStackWalker.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class RecordingWalker : public ZStackWalker {
public:
    std::string text;
    std::vector<std::string> frameNames;
    std::vector<FrameKind> kinds;

protected:
    void frameFound(FrameKind kind, const Frame& frame) override {
        kinds.push_back(kind);
        if (kind != FrameKind::Last)
            frameNames.push_back(std::string(frame.moduleName) + ":" + frame.symbolName);
    }
    void writeText(const char* line) override { text += line; }
};

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

[[gnu::noinline]] bool walkFromHere(RecordingWalker& walker) {
    bool walked = walker.showCallstack(threadId(), nullptr);
    asm volatile("" ::: "memory");  // keeps this frame from becoming a tail call
    return walked;
}

[[gnu::noinline]] bool walkAtDepth(RecordingWalker& walker, int depth) {
    bool walked = depth == 0 ? walkFromHere(walker) : walkAtDepth(walker, depth - 1);
    asm volatile("" ::: "memory");
    return walked;
}

TEST(ZStackWalkerTest, CapturedWalkNamesTheCallersInOrder) {
    RecordingWalker walker;
    ASSERT_TRUE(walkAtDepth(walker, 2));
    char header[64];
    snprintf(header, sizeof header, "\nThread %8.8xCrashed:\n", static_cast<unsigned>(threadId()));
    EXPECT_EQ(0u, walker.text.find(header)) << walker.text;
    ASSERT_GE(walker.frameNames.size(), 5u);
    EXPECT_EQ(ZStackWalker::FrameKind::First, walker.kinds.front());
    EXPECT_EQ(ZStackWalker::FrameKind::Last, walker.kinds.back());
    // The walk's own frame, then the callers, innermost first.
    std::vector<std::string> ours;
    for (const std::string& name : walker.frameNames) {
        if (name.find("walkFromHere") != std::string::npos || name.find("walkAtDepth") != std::string::npos)
            ours.push_back(name.find("walkFromHere") != std::string::npos ? "here" : "depth");
        if (name.find("walk") != std::string::npos) {
            EXPECT_EQ(0u, name.find("PlatformTests:")) << name;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"here", "depth", "depth", "depth"}), ours);
}

TEST(ZStackWalkerTest, DeepStacksStopAtTheFrameBound) {
    RecordingWalker walker;
    ASSERT_TRUE(walkAtDepth(walker, static_cast<int>(ZStackWalker::kMaxFrames) + 50));
    EXPECT_EQ(ZStackWalker::kMaxFrames, walker.frameNames.size());
    EXPECT_EQ(ZStackWalker::FrameKind::Last, walker.kinds.back());
}

TEST(ZStackWalkerTest, ModulesStartWithTheProgram) {
    RecordingWalker walker;
    ASSERT_TRUE(walker.loadModules());
    ASSERT_GT(walker.moduleCount(), 1u);
    char program[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    EXPECT_STREQ(program, walker.module(0).imageName);
    EXPECT_STREQ("PlatformTests", walker.module(0).moduleName);
    const auto here = reinterpret_cast<uint64_t>(&walkFromHere);
    EXPECT_GE(here, walker.module(0).baseAddress);
    EXPECT_LT(here - walker.module(0).baseAddress, walker.module(0).size);
}

}  // namespace

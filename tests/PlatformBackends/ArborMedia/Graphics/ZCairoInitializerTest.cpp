#include "PlatformBackends/ArborMedia/Graphics/ZCairoInitializer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// fontconfig's configuration and pango's and glib's type and font caches are
// kept until exit by design (nothing is torn down there); the leak checker
// of sanitized builds is told so for this program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}

namespace {

TEST(ZCairoInitializerTest, OneSharedInstanceFromEveryThread) {
    std::vector<ZCairoInitializer*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ZCairoInitializer::shared().get(); });
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    for (ZCairoInitializer* s : seen)
        EXPECT_EQ(s, seen[0]);
    bool ran = false;
    seen[0]->withFreeType([&](FT_LibraryRec_* library) { ran = library != nullptr; });
    EXPECT_TRUE(ran);
}

}  // namespace

#include "Platform/Libraries/ZDLLPosix.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZDLLPosixTest, IsTheRegisteredImplementation) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZDLL::kClassName), 1);
    ZRef<ZDLL> dll = ZDLL::dll();
    ASSERT_NE(dll, nullptr);
    EXPECT_STREQ(dll->className(), "ZDLLPosix");
    EXPECT_NE(dll.get(), ZDLL::dll().get());
}

TEST(ZDLLPosixTest, LoadsLibrariesAndFindsFunctions) {
    ZRef<ZDLL> dll = ZDLL::dll();
    ASSERT_NE(dll, nullptr);
    // Nothing loaded yet.
    EXPECT_EQ(dll->symbol(ZTestString("cos").get()), nullptr);
    ASSERT_EQ(dll->load(ZTestString("libm.so.6").get()), kZOK);
    auto cosine = reinterpret_cast<double (*)(double)>(dll->symbol(ZTestString("cos").get()));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(dll->symbol(ZTestString("no_such_function_telvane").get()), nullptr);
    EXPECT_EQ(dll->symbol(nullptr), nullptr);
    const char16_t withZero[] = {u'c', u'o', u's', 0, u'x'};
    EXPECT_EQ(dll->symbol(ZString::stringWithCharacters(withZero, 5).get()), nullptr);
    EXPECT_EQ(dll->symbolWithOrdinal(1), nullptr);

    // The function stays usable after the loader is gone.
    dll = nullptr;
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(ZDLLPosixTest, AMissingLibraryAnswersFailureSilently) {
    ZDebugCapture capture;
    for (const char* name : {"libtelvane-does-not-exist.so.1", "", "/nonexistent/dir/libx.so"}) {
        ZRef<ZDLL> dll = ZDLL::dll();
        EXPECT_EQ(dll->load(ZTestString(name).get()), kZErrFail) << name;
        EXPECT_EQ(dll->symbol(ZTestString("cos").get()), nullptr);
        EXPECT_EQ(dll->symbolWithOrdinal(1), nullptr);
    }
    ZRef<ZDLL> dll = ZDLL::dll();
    EXPECT_EQ(dll->load(nullptr), kZErrFail);
    // A failed load empties a loader that had a library.
    ASSERT_EQ(dll->load(ZTestString("libm.so.6").get()), kZOK);
    EXPECT_EQ(dll->load(ZTestString("libtelvane-does-not-exist.so.1").get()), kZErrFail);
    EXPECT_EQ(dll->symbol(ZTestString("cos").get()), nullptr);
    EXPECT_EQ(capture.text(), "");
}

}  // namespace

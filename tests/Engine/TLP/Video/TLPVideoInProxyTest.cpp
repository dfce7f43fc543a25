#include "Engine/TLP/Video/TLPVideoInProxy.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"

namespace {

// Whether the event is signalled now; clears it.
bool takeSignal(ZWaitHandle& event) {
    const bool isSignalled = event.wait(0).ok();
    event.reset();
    return isSignalled;
}

}  // namespace

TEST(TLPVideoInProxyTest, AFailureStaysAndALogonErrorIsHandedOutOnce) {
    ZRef<ZWaitHandle> event = ZWaitHandle::create();
    ASSERT_TRUE(event);
    ZRef<TLPVideoInProxy> proxy = TLPVideoInProxy::createWithEvent(event.get());
    int32_t failure = 1;
    ZRef<ZObject> error;
    int32_t logonError = 1;
    proxy->readState(failure, error, logonError);
    EXPECT_EQ(failure, 0);
    EXPECT_FALSE(error);
    EXPECT_EQ(logonError, 0);

    proxy->videoInHasSample();
    EXPECT_TRUE(takeSignal(*event));
    proxy->videoInDidReportLogonError(-5);
    EXPECT_TRUE(takeSignal(*event));
    ZRef<ZString> text = ZString::constant("gone");
    proxy->videoInDidFail(nullptr, -10116, text.get());
    EXPECT_TRUE(takeSignal(*event));
    // Frames after the failure change nothing.
    proxy->videoInHasSample();
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        proxy->readState(failure, error, logonError);
        EXPECT_EQ(failure, -10116);
        EXPECT_EQ(error.get(), static_cast<ZObject*>(text.get()));
        EXPECT_EQ(logonError, read == 0 ? -5 : 0);
    }
}

TEST(TLPVideoInProxyTest, ADetachedProxySignalsNothing) {
    ZRef<ZWaitHandle> event = ZWaitHandle::create();
    ASSERT_TRUE(event);
    ZRef<TLPVideoInProxy> proxy = TLPVideoInProxy::createWithEvent(event.get());
    proxy->detach();
    proxy->videoInHasSample();
    proxy->videoInDidFail(nullptr, -1, nullptr);
    proxy->videoInDidReportLogonError(-2);
    EXPECT_FALSE(takeSignal(*event));
    // What the source said is still kept.
    int32_t failure = 0;
    ZRef<ZObject> error;
    int32_t logonError = 0;
    proxy->readState(failure, error, logonError);
    EXPECT_EQ(failure, -1);
    EXPECT_EQ(logonError, -2);
}

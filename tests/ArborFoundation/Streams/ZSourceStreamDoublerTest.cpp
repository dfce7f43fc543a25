#include "ArborFoundation/Streams/ZSourceStreamDoubler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ZTestStreams.h"

namespace {

using namespace ZStreamTest;

std::string toString(const ZMutableData* data) {
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

TEST(ZSourceStreamDoublerTest, TheDoubledStreamDeliversEveryByteASecondTime) {
    const std::string payload = patternBytes(6000);
    auto source = ZDataInputStream::streamWithBytes(payload.data(), payload.size());
    auto doubler = ZSourceStreamDoubler::initWithStream(source.get());
    ASSERT_TRUE(doubler);
    auto doubled = doubler->makeDoubledStream();
    ASSERT_TRUE(doubled);

    ZRef<ZMutableData> first = doubler->readToEnd();
    ASSERT_TRUE(first);
    EXPECT_EQ(toString(first.get()), payload);
    // The doubler has seen the end, so the doubled stream ends too.
    ZRef<ZMutableData> second = doubled->readToEnd();
    ASSERT_TRUE(second);
    EXPECT_EQ(toString(second.get()), payload);
}

TEST(ZSourceStreamDoublerTest, TheDoubledStreamWaitsForTheDoublersReads) {
    auto pipe = ZPipeInputStream::create();
    auto doubler = ZSourceStreamDoubler::initWithStream(pipe.get());
    auto doubled = doubler->makeDoubledStream();
    char bytes[8];
    uint64_t got = 0;
    EXPECT_EQ(doubled->read(bytes, sizeof bytes, got), kZErrEmpty);
    EXPECT_EQ(doubled->waitForData(0.0), kZErrEmpty);

    pipe->push("tee");
    std::thread reader([&] {
        std::this_thread::sleep_for(20ms);
        char first[3];
        EXPECT_EQ(doubler->readFully(first, 3, nullptr), kZOK);
    });
    EXPECT_EQ(doubled->waitForData(kSoon.count()), kZOK);
    reader.join();
    EXPECT_EQ(doubled->read(bytes, 2, got), kZOK);
    EXPECT_EQ(std::string(bytes, got), "te");
    EXPECT_EQ(doubled->read(bytes, sizeof bytes, got), kZOK);
    EXPECT_EQ(std::string(bytes, got), "e");
}

TEST(ZSourceStreamDoublerTest, AnUnreadDoubledStreamKeepsEverythingAndItsDoublerAlive) {
    auto source = ZDataInputStream::streamWithBytes("keep me", 7);
    ZRef<ZInputStream> doubled;
    {
        auto doubler = ZSourceStreamDoubler::initWithStream(source.get());
        doubled = doubler->makeDoubledStream();
        ASSERT_TRUE(doubler->readToEnd());
    }
    ZRef<ZMutableData> copy = doubled->readToEnd();
    ASSERT_TRUE(copy);
    EXPECT_EQ(toString(copy.get()), "keep me");
    EXPECT_FALSE(ZSourceStreamDoubler::initWithStream(nullptr));
}

}  // namespace

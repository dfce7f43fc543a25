#include "ArborMedia/Media/ZMediaJitterBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "ArborMedia/Media/ZMediaSample.h"

namespace {

TEST(ZMediaJitterBufferTest, OrdersByTimestampAndKeepsArrivalOrderOfTies) {
    struct Case {
        std::vector<double> in;
        std::vector<size_t> outIndexes;  // positions in `in`, in popping order
    };
    const Case cases[] = {
        {{3, 1, 2}, {1, 2, 0}},
        {{1, 1, 1}, {0, 1, 2}},
        {{2, 1, 2, 1}, {1, 3, 0, 2}},
        {{-1, 0, -1}, {0, 2, 1}},  // no timestamp sorts as -1
    };
    for (const Case& c : cases) {
        ZRef<ZMediaJitterBuffer> buffer = ZMediaJitterBuffer::init(0.1);
        std::vector<ZRef<ZMediaSample>> samples;
        for (double timestamp : c.in) {
            samples.push_back(ZMediaSample::sampleWithBytes(nullptr, "x", 1, 0, timestamp, nullptr));
            EXPECT_EQ(buffer->addSample(samples.back().get()), kZOK);
        }
        for (size_t index : c.outIndexes)
            EXPECT_EQ(buffer->popSample().get(), samples[index].get());
        EXPECT_FALSE(buffer->popSample());
    }
}

}  // namespace

// The channel message coders against their natural peers, in the same run:
//  - a FrameData carrying a 100 KB sample, encoded and decoded, against one
//    memcpy of those bytes each way;
//  - a Mouse message, encoded and decoded, against packing and unpacking
//    its seven fields by hand in the same tagged layout.
// Each prints ours / peer as a counter (1.0: as fast as the peer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageMouse.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameData.h"

namespace {

constexpr size_t kFrameBytes = 100 * 1024;
constexpr int kRepeats = 64;  // operations per timed batch

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

ZRef<ZMutableData> encodeToData(MDataCoding& message) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    if (message.encodeWithCoder(*encoder).failed())
        return nullptr;
    return ZRef<ZMutableData>(encoder->data());
}

void BM_FrameDataVersusMemcpy(benchmark::State& state) {
    std::vector<uint8_t> pixels(kFrameBytes);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 131);
    ZRef<TLPVideoMessageFrameData> frame = TLPVideoMessageFrameData::init();
    frame->setSubtype(400);
    frame->setSample(ZMediaSample::sampleWithBytes(nullptr, pixels.data(), pixels.size(), 0, 1.5, nullptr));
    frame->setExpectsAck(true);
    frame->setHasStatistics(true);
    frame->setHasBitRate(true);
    frame->setBitRate(4000000);
    ZRef<ZMutableData> body = encodeToData(*frame);
    if (!body) {
        state.SkipWithError("encode failed");
        return;
    }
    std::vector<uint8_t> copy(kFrameBytes);
    double encodeSeconds = 0, decodeSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        double t0 = now();
        for (int i = 0; i < kRepeats; ++i) {
            ZRef<ZMutableData> out = encodeToData(*frame);
            benchmark::DoNotOptimize(out->bytes());
        }
        double t1 = now();
        for (int i = 0; i < kRepeats; ++i) {
            ZRef<ZBinaryDecoder> decoder;
            if (ZBinaryDecoder::createWithBytes(body->bytes(), body->length(), decoder).failed())
                state.SkipWithError("index failed");
            ZRef<TLPVideoMessageFrameData> decoded = TLPVideoMessageFrameData::init();
            if (decoded->decodeWithCoder(*decoder).failed())
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(decoded->sample());
        }
        double t2 = now();
        for (int i = 0; i < kRepeats; ++i) {
            std::memcpy(copy.data(), pixels.data(), kFrameBytes);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        double t3 = now();
        encodeSeconds += t1 - t0;
        decodeSeconds += t2 - t1;
        copySeconds += t3 - t2;
    }
    state.counters["encode_to_memcpy"] = copySeconds > 0 ? encodeSeconds / copySeconds : 0;
    state.counters["decode_to_memcpy"] = copySeconds > 0 ? decodeSeconds / copySeconds : 0;
    state.counters["memcpy_GB_per_s"] =
        copySeconds > 0 ? kFrameBytes * static_cast<double>(kRepeats) * state.iterations() / copySeconds / 1e9 : 0;
}
BENCHMARK(BM_FrameDataVersusMemcpy)->UseRealTime()->MinTime(1.0);

// The Mouse body packed by hand: the same keys, varints and floats.
struct HandMouse {
    double eventTime;
    float x, y;
    uint32_t buttons;
    uint8_t pause;
    float secondX, secondY;
};

size_t packKey(uint8_t* out, int64_t field, int64_t wire) { return ZVarintEncode(field << 3 | wire, out); }

size_t packMouse(const HandMouse& m, uint8_t* out) {
    size_t n = 0;
    n += packKey(out + n, 0, 0);
    n += ZVarintEncode(2, out + n);
    n += packKey(out + n, 1, 2);
    std::memcpy(out + n, &m.eventTime, 8);
    n += 8;
    n += packKey(out + n, 2, 1);
    std::memcpy(out + n, &m.x, 4);
    n += 4;
    n += packKey(out + n, 3, 1);
    std::memcpy(out + n, &m.y, 4);
    n += 4;
    n += packKey(out + n, 4, 0);
    n += ZVarintEncode(m.buttons, out + n);
    n += packKey(out + n, 5, 0);
    n += ZVarintEncode(m.pause, out + n);
    n += packKey(out + n, 6, 1);
    std::memcpy(out + n, &m.secondX, 4);
    n += 4;
    n += packKey(out + n, 7, 1);
    std::memcpy(out + n, &m.secondY, 4);
    return n + 4;
}

bool unpackMouse(const uint8_t* in, size_t length, HandMouse& m) {
    ZByteBuffer buffer(in, length);
    int64_t key = 0, value = 0;
    auto fixed = [&](void* to, size_t width) {
        if (buffer.remaining() < width)
            return false;
        std::memcpy(to, buffer.currentPointer(), width);
        return buffer.skip(width).ok();
    };
    while (buffer.remaining() > 0) {
        if (buffer.readVarint(&key).failed())
            return false;
        switch (key) {
            case 0:  // code
                if (buffer.readVarint(&value).failed())
                    return false;
                break;
            case 1 << 3 | 2:
                if (!fixed(&m.eventTime, 8))
                    return false;
                break;
            case 2 << 3 | 1:
                if (!fixed(&m.x, 4))
                    return false;
                break;
            case 3 << 3 | 1:
                if (!fixed(&m.y, 4))
                    return false;
                break;
            case 4 << 3:
                if (buffer.readVarint(&value).failed())
                    return false;
                m.buttons = static_cast<uint32_t>(value);
                break;
            case 5 << 3:
                if (buffer.readVarint(&value).failed())
                    return false;
                m.pause = static_cast<uint8_t>(value);
                break;
            case 6 << 3 | 1:
                if (!fixed(&m.secondX, 4))
                    return false;
                break;
            case 7 << 3 | 1:
                if (!fixed(&m.secondY, 4))
                    return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

void BM_MouseVersusHandPacking(benchmark::State& state) {
    constexpr int kMessages = 4096;
    ZRef<TLPInputMessageMouse> mouse = TLPInputMessageMouse::init();
    mouse->setEventTime(12.5);
    mouse->setX(640.25);
    mouse->setY(360.75);
    mouse->setButtons(5);
    mouse->setPauseAfter(1);
    ZRef<ZMutableData> body = encodeToData(*mouse);
    const HandMouse hand{12.5, 640.25f, 360.75f, 5, 1, 0, 0};
    uint8_t packed[128];
    const size_t packedLength = packMouse(hand, packed);
    if (!body || packedLength != body->length() || std::memcmp(packed, body->bytes(), packedLength) != 0) {
        state.SkipWithError("the hand packing differs from the coder's bytes");
        return;
    }
    double ourEncode = 0, ourDecode = 0, handEncode = 0, handDecode = 0;
    for (auto _ : state) {
        double t0 = now();
        for (int i = 0; i < kMessages; ++i) {
            ZRef<ZMutableData> out = encodeToData(*mouse);
            benchmark::DoNotOptimize(out->bytes());
        }
        double t1 = now();
        for (int i = 0; i < kMessages; ++i) {
            ZRef<ZBinaryDecoder> decoder;
            ZRef<TLPInputMessageMouse> decoded = TLPInputMessageMouse::init();
            if (ZBinaryDecoder::createWithBytes(body->bytes(), body->length(), decoder).failed() ||
                decoded->decodeWithCoder(*decoder).failed())
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(decoded->x());
        }
        double t2 = now();
        for (int i = 0; i < kMessages; ++i) {
            uint8_t out[128];
            benchmark::DoNotOptimize(packMouse(hand, out));
            benchmark::ClobberMemory();
        }
        double t3 = now();
        for (int i = 0; i < kMessages; ++i) {
            HandMouse m{};
            if (!unpackMouse(packed, packedLength, m))
                state.SkipWithError("unpack failed");
            benchmark::DoNotOptimize(m.x);
        }
        double t4 = now();
        ourEncode += t1 - t0;
        ourDecode += t2 - t1;
        handEncode += t3 - t2;
        handDecode += t4 - t3;
    }
    const double n = static_cast<double>(state.iterations()) * kMessages;
    state.counters["encode_ns"] = ourEncode / n * 1e9;
    state.counters["decode_ns"] = ourDecode / n * 1e9;
    state.counters["encode_to_hand"] = handEncode > 0 ? ourEncode / handEncode : 0;
    state.counters["decode_to_hand"] = handDecode > 0 ? ourDecode / handDecode : 0;
}
BENCHMARK(BM_MouseVersusHandPacking)->UseRealTime()->MinTime(1.0);

}  // namespace

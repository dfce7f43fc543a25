// The tagged coder's cost per field, encoding and decoding a typical channel
// message, and the zig-zag varint against a plain LEB128 loop (no zig-zag, no
// checks) on the same values in the same run; the ratio counters are ours
// over the reference (below 1 means faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Values spread over 1 to 10 bytes, as channel numbers, lengths and time
// stamps are.
std::vector<int64_t> sampleValues() {
    std::mt19937_64 random(42);
    std::vector<int64_t> values(4096);
    for (int64_t& v : values) {
        int bits = static_cast<int>(random() % 63);
        v = static_cast<int64_t>(random() & ((uint64_t{1} << bits) - 1));
        if (random() % 4 == 0)
            v = -v;
    }
    return values;
}

// A plain unsigned LEB128 writer and reader: the reference.
size_t referenceEncode(uint64_t v, uint8_t* out) {
    size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<uint8_t>(v);
    return n;
}

const uint8_t* referenceDecode(const uint8_t* p, uint64_t* out) {
    uint64_t v = 0;
    int shift = 0;
    while (*p & 0x80) {
        v |= static_cast<uint64_t>(*p++ & 0x7F) << shift;
        shift += 7;
    }
    *out = v | static_cast<uint64_t>(*p++) << shift;
    return p;
}

void BM_VarintEncodeRatio(benchmark::State& state) {
    std::vector<int64_t> values = sampleValues();
    std::vector<uint8_t> out(values.size() * kZVarintMaxLength);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t0 = now();
        size_t n = 0;
        for (int64_t v : values)
            n += ZVarintEncode(v, out.data() + n);
        benchmark::DoNotOptimize(out.data());
        double t1 = now();
        size_t m = 0;
        for (int64_t v : values)
            m += referenceEncode(static_cast<uint64_t>(v), out.data() + m);
        benchmark::DoNotOptimize(out.data());
        double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
    state.counters["ratio_to_reference"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_VarintEncodeRatio);

void BM_VarintDecodeRatio(benchmark::State& state) {
    std::vector<int64_t> values = sampleValues();
    std::vector<uint8_t> zigzag(values.size() * kZVarintMaxLength);
    std::vector<uint8_t> plain(values.size() * kZVarintMaxLength);
    size_t zn = 0, pn = 0;
    for (int64_t v : values) {
        zn += ZVarintEncode(v, zigzag.data() + zn);
        pn += referenceEncode(static_cast<uint64_t>(v), plain.data() + pn);
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t0 = now();
        ZByteBuffer buffer(zigzag.data(), zn);
        uint64_t sum = 0;
        int64_t v = 0;
        while (buffer.readVarint(&v).ok())
            sum += static_cast<uint64_t>(v);
        benchmark::DoNotOptimize(sum);
        double t1 = now();
        const uint8_t* p = plain.data();
        const uint8_t* end = p + pn;
        uint64_t usum = 0, u = 0;
        while (p < end) {
            p = referenceDecode(p, &u);
            usum += u;
        }
        benchmark::DoNotOptimize(usum);
        double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
    state.counters["ratio_to_reference"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_VarintDecodeRatio);

// Protocol messages are built in a ZWriteByteBuffer; the peer is the same
// reference loop appending to a std::vector.
void BM_WriteByteBufferVarintRatio(benchmark::State& state) {
    std::vector<int64_t> values = sampleValues();
    values.resize(150);  // about one inline message
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t0 = now();
        ZRef<ZWriteByteBuffer> buffer = ZWriteByteBuffer::create();
        for (int64_t v : values)
            ZBenchRequire(buffer->writeVarint(v), "writeVarint");
        benchmark::DoNotOptimize(buffer->bytes());
        double t1 = now();
        std::vector<uint8_t> vec;
        uint8_t tmp[kZVarintMaxLength];
        for (int64_t v : values) {
            size_t n = referenceEncode(static_cast<uint64_t>(v), tmp);
            vec.insert(vec.end(), tmp, tmp + n);
        }
        benchmark::DoNotOptimize(vec.data());
        double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
    state.counters["ratio_to_reference"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_WriteByteBufferVarintRatio);

// A message of ten fields: integers, a double, a short text and bytes.
constexpr int kFieldsPerMessage = 10;

ZResult encodeMessage(ZBinaryEncoder& e, const ZString* text, const uint8_t* blob) {
    Z_RETURN_IF_FAILED(e.encodeInteger(7, 0));
    Z_RETURN_IF_FAILED(e.encodeInt64(123456789, 1));
    Z_RETURN_IF_FAILED(e.encodeUInt32(1920, 2));
    Z_RETURN_IF_FAILED(e.encodeUInt32(1080, 3));
    Z_RETURN_IF_FAILED(e.encodeDouble(0.5, 4));
    Z_RETURN_IF_FAILED(e.encodeString(text, 5));
    Z_RETURN_IF_FAILED(e.encodeBytes(blob, 64, 6));
    Z_RETURN_IF_FAILED(e.encodeInt32(-3, 7));
    Z_RETURN_IF_FAILED(e.encodeObject(nullptr, 8));
    return e.encodeUInt8(1, 9);
}

void BM_EncodePerField(benchmark::State& state) {
    ZRef<ZString> text = ZString::constant("screen-0");
    uint8_t blob[64] = {};
    for (auto _ : state) {
        ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
        ZBenchRequire(encodeMessage(*encoder, text.get(), blob), "encodeMessage");
        benchmark::DoNotOptimize(encoder->data()->bytes());
    }
    state.SetItemsProcessed(state.iterations() * kFieldsPerMessage);
}
BENCHMARK(BM_EncodePerField);

void BM_DecodePerField(benchmark::State& state) {
    ZRef<ZString> text = ZString::constant("screen-0");
    uint8_t blob[64] = {};
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ZBenchRequire(encodeMessage(*encoder, text.get(), blob), "encodeMessage");
    const ZMutableData* message = encoder->data();
    for (auto _ : state) {
        ZRef<ZBinaryDecoder> decoder;
        ZBenchRequire(ZBinaryDecoder::createWithBytes(message->bytes(), message->length(), decoder), "createWithBytes");
        int64_t i = 0;
        uint32_t u = 0;
        double d = 0;
        uint8_t b = 0;
        uint8_t out[64];
        ZRef<ZString> s;
        ZBenchRequire(decoder->decodeInteger(&i, 0, 0), "decodeInteger");
        ZBenchRequire(decoder->decodeInt64(&i, 1, 0), "decodeInt64");
        ZBenchRequire(decoder->decodeUInt32(&u, 2, 0), "decodeUInt32");
        ZBenchRequire(decoder->decodeUInt32(&u, 3, 0), "decodeUInt32");
        ZBenchRequire(decoder->decodeDouble(&d, 4, 0), "decodeDouble");
        ZBenchRequire(decoder->decodeString(s, 5, 0), "decodeString");
        ZBenchRequire(decoder->decodeBytes(out, 64, 6, 0), "decodeBytes");
        ZBenchRequire(decoder->decodeInteger(&i, 7, 0), "decodeInteger");
        decoder->occurrenceCount(8);
        ZBenchRequire(decoder->decodeUInt8(&b, 9, 0), "decodeUInt8");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kFieldsPerMessage);
}
BENCHMARK(BM_DecodePerField);

}  // namespace

#include "ArborMedia/Audio/ZPCMConverter.h"

#include <cmath>
#include <cstring>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZPCMConverter);

namespace {

constexpr char kTag[] = "PCMConverter";

// Reads and writes little-endian samples at any alignment.
inline int32_t readSample16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline int32_t readSample32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void writeSample16(uint8_t* p, int32_t v) {
    const auto s = static_cast<int16_t>(v);
    memcpy(p, &s, 2);
}
inline void writeSample32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }

// floor for the sample range (well inside int64): the same value as
// std::floor without its library call, which the build's baseline
// instruction set does not inline.
inline double floorSample(double x) {
    const auto t = static_cast<double>(static_cast<int64_t>(x));
    return t > x ? t - 1.0 : t;
}

inline double clip(double value, double low, double high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

ZRef<ZPCMConverter> ZPCMConverter::create() { return ZRef<ZPCMConverter>(new ZPCMConverter()); }

ZPCMConverter::ZPCMConverter() : m_bufferPool(ZMediaSampleBufferPool::init()) {}

ZPCMConverter::~ZPCMConverter() = default;

void* ZPCMConverter::conformsTo(ZClassName name) { return ZConformsToChain<ZPCMConverter, ZObject>(this, name); }

ZResult ZPCMConverter::setSourceType(ZMediaType* type) {
    const bool hasKeys = type && type->subtype() == kZMediaTypePCM && type->hasKey(kZMediaTypeChannels) &&
                         type->hasKey(kZMediaTypeSampleRate) && type->hasKey(kZMediaTypeDepthBits);
    const int64_t depth = hasKeys ? type->int64ForKey(kZMediaTypeDepthBits) : 0;
    const int64_t channels = hasKeys ? type->int64ForKey(kZMediaTypeChannels) : 0;
    if (!hasKeys || (depth != 16 && depth != 32) || channels < 2) {
        ZLog(kTag, this, kZLogDebug, "unsupported type:");
        ZLogObjectDescription(kTag, this, kZLogDebug, type);
        return kZErrFail;
    }
    m_sourceType = ZRef<ZMediaType>(type);
    m_sourceRate = type->int64ForKey(kZMediaTypeSampleRate);
    m_sourceChannels = channels;
    m_sourceDepth = depth;
    return kZOK;
}

ZRef<ZArray> ZPCMConverter::convertibleRates(int64_t rate) {
    std::vector<int32_t> rates;
    if (rate == 44100)
        rates = {48000, 96000};
    else if (rate == 48000)
        rates = {44100, 96000};
    else if (rate == 96000)
        rates = {44100, 48000};
    else
        ZLog(kTag, this, kZLogDebug, "input sample rate [%d] is not supported.", static_cast<int>(rate));
    ZRef<ZMutableArray> result = ZMutableArray::array();
    for (int32_t r : rates) {
        ZRef<ZNumber> number = ZNumber::numberWithInt(r);
        if (!number || result->addObject(number.get()).failed())
            return nullptr;
    }
    return result;
}

ZRef<ZArray> ZPCMConverter::destinationTypes() {
    if (!m_sourceType)
        return nullptr;
    const auto rate = static_cast<int32_t>(m_sourceRate);
    const auto depth = static_cast<int32_t>(m_sourceDepth);
    const int32_t otherDepth = depth == 32 ? 16 : 32;
    std::vector<ZRef<ZMediaType>> types;
    if (m_sourceChannels > 2)
        types.push_back(ZMediaType::pcmType(2, rate, depth));
    types.push_back(ZMediaType::pcmType(2, rate, otherDepth));
    ZRef<ZArray> rates = convertibleRates(m_sourceRate);
    const uint64_t rateCount = rates ? rates->count() : 0;
    for (uint64_t i = 0; i < rateCount; ++i) {
        const int32_t r = ZConformsTo<ZNumber>(rates->objectAtIndexUnretained(i))->intValue();
        types.push_back(ZMediaType::pcmType(2, r, depth));
        types.push_back(ZMediaType::pcmType(2, r, otherDepth));
    }
    ZRef<ZMutableArray> result = ZMutableArray::array();
    for (const ZRef<ZMediaType>& type : types) {
        if (!type || result->addObject(type.get()).failed())
            return nullptr;
    }
    return result;
}

namespace {

// The factors L (up) and M (down) by which the rate changes as L / M.
struct ZRateFactors {
    int64_t from, to, up, down;
};
constexpr ZRateFactors kRateFactors[] = {{44100, 48000, 160, 147}, {44100, 96000, 320, 147},
                                         {48000, 44100, 147, 160}, {48000, 96000, 2, 1},
                                         {96000, 44100, 147, 320}, {96000, 48000, 1, 2}};

const ZRateFactors* rateFactors(int64_t sourceRate, int64_t destinationRate) {
    for (const ZRateFactors& f : kRateFactors) {
        if (f.from == sourceRate && f.to == destinationRate)
            return &f;
    }
    return nullptr;
}

}  // namespace

int64_t ZPCMConverter::upFactor(int64_t sourceRate, int64_t destinationRate) {
    const ZRateFactors* f = rateFactors(sourceRate, destinationRate);
    return f ? f->up : 1;
}

int64_t ZPCMConverter::downFactor(int64_t sourceRate, int64_t destinationRate) {
    const ZRateFactors* f = rateFactors(sourceRate, destinationRate);
    return f ? f->down : 1;
}

ZResult ZPCMConverter::setDestinationType(ZMediaType* type) {
    ZRef<ZArray> candidates = destinationTypes();
    if (!type || !candidates || !candidates->containsObject(type) || type->int64ForKey(kZMediaTypeChannels) != 2)
        return kZErrFail;
    m_destinationType = ZRef<ZMediaType>(type);
    m_destinationRate = type->int64ForKey(kZMediaTypeSampleRate);
    m_destinationDepth = type->int64ForKey(kZMediaTypeDepthBits);
    m_destinationChannels = 2;
    m_convertChannels = m_sourceChannels != 2;
    m_convertRate = m_destinationRate != m_sourceRate;
    if (m_convertRate) {
        setFilter(m_destinationRate < m_sourceRate ? kZPCMFilterKaiser : kZPCMFilterNone);
        m_upFactor = upFactor(m_sourceRate, m_destinationRate);
        m_downFactor = downFactor(m_sourceRate, m_destinationRate);
        m_interpolationWeights.clear();
        for (int64_t j = 1; j < m_upFactor; ++j) {
            const double t = static_cast<double>(j) / static_cast<double>(m_upFactor);
            m_interpolationWeights.push_back(1.0 - t);
            m_interpolationWeights.push_back(t);
        }
    }
    std::string parts;
    char part[96];
    if (m_convertChannels) {
        snprintf(part, sizeof part, "channels [%d] -> [%d]", static_cast<int>(m_sourceChannels), 2);
        parts += part;
    }
    if (m_convertRate) {
        snprintf(part, sizeof part, "sample rate [%d] -> [%d]", static_cast<int>(m_sourceRate),
                 static_cast<int>(m_destinationRate));
        parts += (parts.empty() ? "" : "; ") + std::string(part);
    }
    if (m_destinationDepth != m_sourceDepth) {
        snprintf(part, sizeof part, "depth bits [%d] -> [%d]", static_cast<int>(m_sourceDepth),
                 static_cast<int>(m_destinationDepth));
        parts += (parts.empty() ? "" : "; ") + std::string(part);
    }
    ZLog(kTag, this, kZLogDebug, "converting: %s.", parts.c_str());
    return kZOK;
}

void ZPCMConverter::resetRateState() {
    m_tail.clear();
    m_isTailConsumed = false;
}

double ZPCMConverter::besselI0(double x) {
    const double half = x / 2.0;
    double sum = 0.0;
    double power = 1.0;
    double factorial = 1.0;
    for (int k = 0; k < 20; ++k) {
        if (k > 0) {
            power *= half;
            factorial *= k;
        }
        const double term = power / factorial;
        sum += term * term;
    }
    return sum;
}

namespace {

// Windowed-sinc low-pass taps of length n for the cutoff ratio c.
void designLowPass(std::vector<double>& taps, size_t n, double rate, double cutoffRate) {
    taps.assign(n, 0.0);
    const double c = cutoffRate / rate;
    if (n % 2 == 1)
        taps[(n - 1) / 2] = 2.0 * c;
    const double middle = static_cast<double>(n - 1) / 2.0;
    for (size_t i = 0; i < n / 2; ++i) {
        const double x = (static_cast<double>(i) - middle) * M_PI;
        taps[i] = sin(2.0 * c * x) / x;
        taps[n - 1 - i] = taps[i];
    }
}

}  // namespace

std::vector<double> ZPCMConverter::designKaiserFilter(int64_t rate, int64_t cutoffRate) {
    const double width = 5026.548245743669 / static_cast<double>(rate);
    const double attenuation = -20.0 * log10(0.01);
    double order;
    if (attenuation > 21.0)
        order = ceil((attenuation - 7.95) / (2.285 * width));
    else
        order = ceil(5.79 / width);
    double beta;
    if (attenuation > 50.0)
        beta = 0.1102 * (attenuation - 8.7);
    else if (attenuation > 21.0)
        beta = 0.5842 * pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
    else
        beta = 0.0;
    const auto tapCount = static_cast<uint64_t>(order) + 1;
    std::vector<double> taps;
    designLowPass(taps, tapCount, static_cast<double>(rate), static_cast<double>(cutoffRate));
    const double i0Beta = besselI0(beta);
    for (uint64_t i = 0; i < tapCount; ++i) {
        const double r = 2.0 * static_cast<double>(i) / order - 1.0;
        taps[i] *= besselI0(beta * sqrt(1.0 - r * r)) / i0Beta;
    }
    return taps;
}

double ZPCMConverter::windowFunction(int32_t type, double i, double width) {
    switch (type) {
        case kZPCMFilterTriangular:
            return 1.0 - 2.0 * fabs(i - width / 2.0) / width;
        case kZPCMFilterHann:
            return 0.5 - 0.5 * cos(2.0 * M_PI * i / width);
        case kZPCMFilterHamming:
            return 0.54 - 0.46 * cos(2.0 * M_PI * i / width);
        case kZPCMFilterBlackman:
            return 0.42 - 0.5 * cos(2.0 * M_PI * i / width) + 0.08 * cos(4.0 * M_PI * i / width);
        default:
            ZLog(kTag, this, kZLogDebug, "filter type [%d] is not supported.", static_cast<int>(type));
            return 1.0;
    }
}

void ZPCMConverter::designWindowedFilter(int64_t rate, int64_t cutoffRate) {
    constexpr size_t kTapCount = 21;
    designLowPass(m_taps, kTapCount, static_cast<double>(rate), static_cast<double>(cutoffRate));
    if (m_filterType == kZPCMFilterRectangular)
        return;
    constexpr double kWidth = kTapCount - 1;
    for (size_t i = 0; i < kTapCount / 2; ++i) {
        const double w = windowFunction(m_filterType, static_cast<double>(i), kWidth);
        m_taps[i] *= w;
        m_taps[kTapCount - 1 - i] *= w;
    }
    m_taps[kTapCount / 2] *= windowFunction(m_filterType, static_cast<double>(kTapCount / 2), kWidth);
}

void ZPCMConverter::setFilter(int32_t type) {
    m_filterType = type;
    m_taps.clear();
    m_tapSum = 0.0;
    if (type == kZPCMFilterNone)
        return;
    const int64_t cutoff = m_destinationRate < m_sourceRate ? m_destinationRate : m_sourceRate;
    if (type == kZPCMFilterKaiser)
        m_taps = designKaiserFilter(m_sourceRate, cutoff);
    else
        designWindowedFilter(m_sourceRate, cutoff);
    for (double tap : m_taps)
        m_tapSum += tap;
}

ZRef<ZMutableMediaSample> ZPCMConverter::newOutputSample(uint64_t length, ZMediaSample* input, double timestamp) {
    ZRef<ZMediaSampleBuffer> buffer = m_bufferPool->dequeueBuffer();
    if (!buffer || buffer->setLength(length).failed())
        return nullptr;
    return ZMutableMediaSample::sampleWithBuffer(m_destinationType.get(), buffer.get(), input->flags(), timestamp);
}

ZRef<ZMediaSample> ZPCMConverter::convertSample(ZMediaSample* sample) {
    if (!m_destinationType || !sample || !sample->buffer())
        return nullptr;
    const uint64_t frameBytes = static_cast<uint64_t>(m_sourceChannels * m_sourceDepth / 8);
    if (sample->buffer()->length() < frameBytes)
        return nullptr;
    ZRef<ZMediaSample> result(sample);
    if (m_convertChannels && !(result = convertChannelsStep(result.get())))
        return nullptr;
    if (m_convertRate && !(result = resampleStep(result.get())))
        return nullptr;
    if (m_destinationDepth != m_sourceDepth && !(result = convertDepthStep(result.get())))
        return nullptr;
    return result;
}

ZRef<ZMediaSample> ZPCMConverter::convertChannelsStep(ZMediaSample* input) {
    const uint64_t sampleBytes = static_cast<uint64_t>(m_sourceDepth / 8);
    const uint64_t inFrame = static_cast<uint64_t>(m_sourceChannels) * sampleBytes;
    const uint64_t outFrame = 2 * sampleBytes;
    const uint64_t frames = input->buffer()->length() / inFrame;
    ZRef<ZMutableMediaSample> output = newOutputSample(frames * outFrame, input, input->timestamp());
    if (!output)
        return nullptr;
    const uint8_t* from = input->buffer()->bytes();
    uint8_t* to = output->buffer()->mutableBytes();
    for (uint64_t f = 0; f < frames; ++f)
        memcpy(to + f * outFrame, from + f * inFrame, outFrame);
    return output;
}

void ZPCMConverter::readFrames(const uint8_t* bytes, uint64_t frames, std::vector<int32_t>& out) const {
    out.resize(frames * 2);
    if (m_sourceDepth == 16) {
        for (uint64_t i = 0; i < frames * 2; ++i)
            out[i] = readSample16(bytes + i * 2);
    } else {
        for (uint64_t i = 0; i < frames * 2; ++i)
            out[i] = readSample32(bytes + i * 4);
    }
}

ZRef<ZMediaSample> ZPCMConverter::resampleStep(ZMediaSample* input) {
    const uint64_t frameBytes = static_cast<uint64_t>(2 * m_sourceDepth / 8);
    const uint64_t inputFrames = input->buffer()->length() / frameBytes;
    if (inputFrames == 0)
        return nullptr;
    const double low = m_sourceDepth == 16 ? -32768.0 : -2147483648.0;
    const double high = m_sourceDepth == 16 ? 32767.0 : 2147483647.0;
    const auto up = static_cast<uint64_t>(m_upFactor);
    const auto down = static_cast<uint64_t>(m_downFactor);

    // The upsampled buffer is read through frameAt without being built:
    // first the carried frames (all but the tail's last), then the
    // interpolation over S = [tail's last frame] + input, skipping S's first
    // frame when it was already used.
    std::vector<int32_t>& s = m_inputFrames;
    const bool hasTail = !m_tail.empty();
    const uint64_t tailFrames = m_tail.size() / 2;
    s.clear();
    if (hasTail)
        s.insert(s.end(), m_tail.end() - 2, m_tail.end());
    const size_t inputStart = s.size();
    s.resize(inputStart + inputFrames * 2);
    std::vector<int32_t> converted;
    readFrames(input->buffer()->bytes(), inputFrames, converted);
    std::copy(converted.begin(), converted.end(), s.begin() + static_cast<std::ptrdiff_t>(inputStart));
    const uint64_t headFrames = hasTail && !m_isTailConsumed ? tailFrames - 1 : 0;
    const uint64_t skip = hasTail && m_isTailConsumed ? 1 : 0;
    const uint64_t sFrames = s.size() / 2;
    const uint64_t total = headFrames + (sFrames - 1) * up + 1 - skip;  // A

    auto frameAt = [&](uint64_t n, double out[2]) {
        if (n < headFrames) {
            out[0] = m_tail[n * 2];
            out[1] = m_tail[n * 2 + 1];
            return;
        }
        const uint64_t m = n - headFrames + skip;
        const uint64_t q = m / up;
        const uint64_t j = m % up;
        if (j == 0) {
            out[0] = s[q * 2];
            out[1] = s[q * 2 + 1];
            return;
        }
        const double w0 = m_interpolationWeights[(j - 1) * 2];
        const double w1 = m_interpolationWeights[(j - 1) * 2 + 1];
        for (int c = 0; c < 2; ++c) {
            const double p = s[q * 2 + c];
            const double r = s[(q + 1) * 2 + c];
            out[c] = clip(floorSample(p * w0 + r * w1), low, high);
        }
    };

    const uint64_t tapCount = m_taps.size();
    uint64_t outputs = total / down;
    if (tapCount > 0 && total % down < tapCount && outputs > 0)
        --outputs;
    // Every filter window must lie inside the frames at hand:
    // (outputs - 1) * M + taps <= A.
    if (tapCount > 0) {
        const uint64_t fitting = total >= tapCount ? (total - tapCount) / down + 1 : 0;
        if (outputs > fitting)
            outputs = fitting;
    }

    const double timestamp =
        input->timestamp() >= 0.0 ? input->timestamp() - m_timestampOffset : 0.0;
    ZRef<ZMutableMediaSample> output = newOutputSample(outputs * frameBytes, input, timestamp);
    if (!output)
        return nullptr;
    uint8_t* to = output->buffer()->mutableBytes();
    const bool is16 = m_sourceDepth == 16;
    double frame[2];
    for (uint64_t i = 0; i < outputs; ++i) {
        double value[2];
        if (tapCount == 0) {
            frameAt(i * down, value);
        } else {
            double acc[2] = {0.0, 0.0};
            uint64_t k = 0;
            // Carried frames one by one; then the interpolation walked
            // position by position, without a division per tap.
            for (; k < tapCount && i * down + k < headFrames; ++k) {
                frameAt(i * down + k, frame);
                acc[0] += frame[0] * m_taps[k];
                acc[1] += frame[1] * m_taps[k];
            }
            if (k < tapCount) {
                const uint64_t m = i * down + k - headFrames + skip;
                uint64_t q = m / up;
                uint64_t j = m % up;
                for (; k < tapCount; ++k) {
                    const int32_t* p = &s[q * 2];
                    if (j == 0) {
                        frame[0] = p[0];
                        frame[1] = p[1];
                    } else {
                        const double w0 = m_interpolationWeights[(j - 1) * 2];
                        const double w1 = m_interpolationWeights[(j - 1) * 2 + 1];
                        const double left = static_cast<double>(p[0]) * w0 + static_cast<double>(p[2]) * w1;
                        const double right = static_cast<double>(p[1]) * w0 + static_cast<double>(p[3]) * w1;
                        frame[0] = clip(floorSample(left), low, high);
                        frame[1] = clip(floorSample(right), low, high);
                    }
                    acc[0] += frame[0] * m_taps[k];
                    acc[1] += frame[1] * m_taps[k];
                    if (++j == up) {
                        j = 0;
                        ++q;
                    }
                }
            }
            value[0] = clip(floorSample(acc[0] / m_tapSum), low, high);
            value[1] = clip(floorSample(acc[1] / m_tapSum), low, high);
        }
        for (int c = 0; c < 2; ++c) {
            if (is16)
                writeSample16(to + (i * 2 + c) * 2, static_cast<int32_t>(value[c]));
            else
                writeSample32(to + (i * 2 + c) * 4, static_cast<int32_t>(value[c]));
        }
    }

    // The frames from outputs * M on start the next buffer.
    std::vector<int32_t> tail;
    const uint64_t used = outputs * down;
    if (total == used) {
        frameAt(total - 1, frame);
        tail = {static_cast<int32_t>(frame[0]), static_cast<int32_t>(frame[1])};
        m_isTailConsumed = true;
    } else {
        tail.reserve((total - used) * 2);
        for (uint64_t n = used; n < total; ++n) {
            frameAt(n, frame);
            tail.push_back(static_cast<int32_t>(frame[0]));
            tail.push_back(static_cast<int32_t>(frame[1]));
        }
        m_isTailConsumed = false;
    }
    m_tail.swap(tail);

    if (input->timestamp() >= 0.0)
        m_timestampOffset += static_cast<double>(inputFrames) / static_cast<double>(m_sourceRate) -
                             static_cast<double>(outputs) / static_cast<double>(m_destinationRate);
    return output;
}

ZRef<ZMediaSample> ZPCMConverter::convertDepthStep(ZMediaSample* input) {
    const uint64_t frames = input->buffer()->length() / static_cast<uint64_t>(2 * m_sourceDepth / 8);
    const uint64_t samples = frames * 2;
    ZRef<ZMutableMediaSample> output =
        newOutputSample(samples * static_cast<uint64_t>(m_destinationDepth / 8), input, input->timestamp());
    if (!output)
        return nullptr;
    const uint8_t* from = input->buffer()->bytes();
    uint8_t* to = output->buffer()->mutableBytes();
    if (m_sourceDepth == 32) {
        // The upper 16 bits.
        for (uint64_t i = 0; i < samples; ++i)
            writeSample16(to + i * 2, readSample32(from + i * 4) >> 16);
    } else {
        // The 16-bit pattern in both halves: full scale stays full scale.
        for (uint64_t i = 0; i < samples; ++i) {
            const auto bits = static_cast<uint16_t>(readSample16(from + i * 2));
            writeSample32(to + i * 4, static_cast<int32_t>(static_cast<uint32_t>(bits) << 16 | bits));
        }
    }
    return output;
}

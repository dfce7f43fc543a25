#include "ArborMedia/Media/ZMediaTransform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZVideoDecoder.h"
#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"
#include "Support/ZTestStrings.h"

namespace {

// The codecs' registry chains, in the order users search them. Each codec
// that registers adds itself here; the chains must hold exactly the
// registered ones, in this order, whatever order the objects were linked in.
TEST(ZMediaTransformTest, RegistryChainsKeepTheirOrder) {
    const std::map<ZClassName, std::vector<std::string>> expected = {
        {ZMediaTransform::VideoEncoder::kClassName,
         {"ZMFH264Encoder", "ZOpenH264Encoder", "TLPZVSEncoder", "ProgressiveEncoder", "TLPRLEEncoder"}},
        {ZMediaTransform::AudioEncoder::kClassName, {"ZMFAACEncoder", "ZOpusEncoder"}},
        {ZMediaTransform::AudioDecoder::kClassName, {"ZOpusDecoder"}},
        {ZVideoDecoder::kClassName, {}},
    };
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    for (const auto& [interface, order] : expected) {
        std::vector<std::string> chain;
        const int64_t count = registry->implementationCount(true, interface);
        for (int64_t i = 0; i < count; ++i) {
            ZRef<ZObject> codec = registry->createInstance(true, interface, i);
            ASSERT_TRUE(codec);
            // Each answers its registry name and is a transform.
            EXPECT_TRUE(codec->conformsTo(interface)) << codec->className();
            EXPECT_TRUE(ZConformsTo<ZMediaTransform>(codec)) << codec->className();
            chain.push_back(codec->className());
        }
        std::vector<std::string> registered;
        for (const std::string& name : order)
            if (std::find(chain.begin(), chain.end(), name) != chain.end())
                registered.push_back(name);
        EXPECT_EQ(chain, registered) << interface;
    }
}

// A transform that passes samples through and answers none of the optional
// interfaces.
class ZPassThroughTransform : public ZMediaTransform {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZPassThroughTransform> create() { return ZRef<ZPassThroughTransform>(new ZPassThroughTransform()); }

    ZResult setSourceType(ZMediaType* type) override {
        if (!type || type->majorType() != kZMediaMajorTypeVideo)
            return kZErrFail;
        m_type.reset(type);
        return kZOK;
    }
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override {
        m_pending.reset(sample);
        return kZOK;
    }
    ZRef<ZMediaSample> readSample() override { return std::move(m_pending); }
    ZRef<ZArray> outputTypes() override {
        // A string first: entries that are not media types are skipped.
        return ZArray::arrayWithObjects({ZString::constant("not a type").get(),
                                         ZMediaType::audioTypeWithSubtype(kZMediaTypePCM).get(), m_type.get()});
    }
    ZRef<ZMediaType> outputType() override { return m_type; }
    ZResult setOutputType(ZMediaType* type) override {
        return type && type->isEqual(m_type.get()) ? ZResult(kZOK) : ZResult(kZErrFail);
    }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<ZPassThroughTransform, ZMediaTransform>(this, name);
    }

private:
    ZRef<ZMediaType> m_type;
    ZRef<ZMediaSample> m_pending;
};
Z_DEFINE_CLASS_NAME(ZPassThroughTransform);

TEST(ZMediaTransformTest, ATransformWithoutOptionalInterfacesIsDrivenThroughTheBase) {
    ZRef<ZPassThroughTransform> transform = ZPassThroughTransform::create();
    MMediaDest* dest = ZConformsTo<MMediaDest>(transform);
    MMediaSourcePull* source = ZConformsTo<MMediaSourcePull>(transform);
    ASSERT_TRUE(dest && source);
    EXPECT_TRUE(ZConformsTo<ZMediaTransform>(transform));
    EXPECT_TRUE(ZConformsTo<MObject>(transform));
    for (ZClassName name : {MTLPEncoderFrameInfo::kClassName, MTLPEncoderQualityMode::kClassName,
                            MTLPEncoderOpenCL::kClassName, MTLPEncoderExtOutput::kClassName,
                            MH264EncoderParams::kClassName, MEncoderRateControl::kClassName,
                            MEncoderQualityControl::kClassName, MHardwareCodecParams::kClassName})
        EXPECT_FALSE(transform->conformsTo(name)) << name;
    EXPECT_EQ(transform->optionalRequest(), kZErrNotImplemented);
    EXPECT_FALSE(transform->codecName());

    EXPECT_FALSE(ZMediaTransform::firstVideoOutputType(source));  // no source type yet
    EXPECT_EQ(dest->setSourceType(ZMediaType::audioTypeWithSubtype(kZMediaTypePCM).get()), kZErrFail);
    ZRef<ZMediaType> rgba = ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA);
    ASSERT_EQ(dest->setSourceType(rgba.get()), kZOK);
    EXPECT_EQ(ZMediaTransform::firstVideoOutputType(source).get(), rgba.get());
    ZRef<ZMediaType> audio = ZMediaTransform::firstAudioOutputType(source);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->subtype(), kZMediaTypePCM);
    EXPECT_FALSE(ZMediaTransform::firstAudioOutputType(nullptr));

    ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBytes(rgba.get(), "px", 2, 0, 0.0, nullptr);
    ASSERT_EQ(dest->writeSample(sample.get(), kZMediaWriteKeyFrame), kZOK);
    EXPECT_EQ(source->readSample().get(), sample.get());
    EXPECT_FALSE(source->readSample());
}

}  // namespace

// NVidiaH264Decoder: a hardware H.264 decoder on NVIDIA's video decoding
// runtime, reached through the ZNVidiaRuntime entry-point table. It takes
// access units (Annex B, or 4-byte length-prefixed AVCC), decodes them on the
// GPU and returns each picture as NV12 rows in one shared texture
// (ZMediaSampleBufferD3D11), the UV plane starting at the row that key 25 of
// the output type names. Nothing registers or creates it; it exists so the
// media library is whole.
//
// Threads: every entry point takes the decoder's lock; the runtime's parser
// calls back on the thread that calls writeSample. All output samples share
// the one texture: a consumer must use a picture before the next is shown.
#pragma once

#include <array>
#include <cstdint>

#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZVideoDecoder.h"
#include "ArborMedia/GPU/ZNVidiaRuntime.h"

class ZGPUTexture;
class ZMutableArray;
class ZMutableData;
class ZMutex;

class NVidiaH264Decoder : public ZVideoDecoder,
                          public MH264DecoderParams,
                          public MVideoAdapter,
                          public MHardwareCodecParams {
    Z_DECLARE_CLASS();

public:
    // A decoder on the runtime of this machine, or on the given one.
    static ZRef<NVidiaH264Decoder> create();
    static ZRef<NVidiaH264Decoder> createWithRuntime(ZNVidiaRuntime* runtime);

    // Rewrites 4-byte big-endian NAL lengths into 00 00 00 01 start codes in
    // place. The lengths are checked first: kZErrFail, with nothing changed,
    // when a length or its field runs past the data.
    static ZResult rewriteLengthsToStartCodes(uint8_t* bytes, uint64_t length);

    // MMediaDest
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;
    // MMediaSourcePull
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    ZResult setOutputType(ZMediaType* type) override;
    ZRef<ZString> codecName() const override;

    // MH264DecoderParams
    ZResult optionalRequest() override;
    ZResult maxResolution(ZH264Resolution* out) override;
    ZResult maxMacroblocks(int64_t* out) override;
    // MVideoAdapter
    ZResult setAdapterContext(MObject* context) override;
    // MHardwareCodecParams
    bool hardwareAvailable() override { return true; }
    ZResult setUseHardware(bool) override { return kZErrNotImplemented; }
    ZResult setRequireHardware(bool) override { return kZErrNotImplemented; }
    bool usesHardware() override { return true; }

    // Whether a decode or display has failed (it stays set).
    bool hasFailed() const;

    void* conformsTo(ZClassName name) override;

    static constexpr int32_t kDecodeSurfaces = 20;

protected:
    explicit NVidiaH264Decoder(ZNVidiaRuntime* runtime);
    ~NVidiaH264Decoder() override;

private:
    ZResult readDriverVersionLocked();
    ZResult chooseDeviceLocked();
    ZResult openAdapterLocked();
    ZResult createParserLocked();
    void teardownDecoderLocked();
    // Logs "<call> failed with error %d (%s) at %s:%d." and answers whether
    // the call succeeded.
    bool checkCuda(int32_t error, const char* call, int line);

    // Parser callbacks; each answers 1 or 0, and 0 sets the sticky error.
    static int32_t sequenceCallback(void* user, const ZNVVideoFormat* format);
    static int32_t decodeCallback(void* user, const ZNVPictureParams* picture);
    static int32_t displayCallback(void* user, const ZNVDisplayInfo* info);
    int32_t onSequence(const ZNVVideoFormat& format);
    int32_t onDecode(const ZNVPictureParams& picture);
    int32_t onDisplay(const ZNVDisplayInfo& info);

    ZRef<ZNVidiaRuntime> m_runtime;
    ZRef<ZMutex> m_lock;  // guards everything below
    int32_t m_expectedWidth = 0;
    int32_t m_expectedHeight = 0;
    uint32_t m_codedWidth = 0;
    uint32_t m_codedHeight = 0;
    bool m_isLengthPrefixed = false;   // the source is AVCC: lengths become start codes
    ZRef<ZMutableData> m_parameterSets;  // Annex B, from the source type
    bool m_hasUnsentParameterSets = true;
    bool m_hasFailed = false;
    ZRef<ZMutableArray> m_output;  // decoded samples, oldest first
    ZRef<ZMediaType> m_outputType;
    int32_t m_device = -1;
    ZNVHandle m_context = nullptr;
    ZNVHandle m_contextLock = nullptr;
    ZNVHandle m_decoder = nullptr;
    ZNVHandle m_parser = nullptr;
    ZRef<ZObject> m_d3dDevice;
    ZRef<ZObject> m_d3dContext;
    ZRef<ZGPUTexture> m_texture;
    ZNVHandle m_textureResource = nullptr;
    std::array<bool, kDecodeSurfaces> m_isSurfaceBusy{};
    bool m_hasCaps = false;
    uint32_t m_maxWidth = 0;
    uint32_t m_maxHeight = 0;
    uint32_t m_maxMacroblocks = 0;
    ZRef<ZObject> m_adapterDevice;  // given through setAdapterContext
};

#include "ArborMedia/Imaging/ZImageDecoderJPEG.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <jpeglib.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZJPEGTestImages.h"

namespace {

// Data in a heap block of exactly its size, so that the sanitizer catches
// any read past its end.
ZRef<ZData> exactData(const std::string& bytes, size_t length) {
    return ZData::dataWithBytes(bytes.data(), length);
}
ZRef<ZData> exactData(const std::string& bytes) { return exactData(bytes, bytes.size()); }

// The R, G, B of one bitmap pixel, whatever its format, as 8-bit values (the
// 16-bit formats give their top bits).
struct RGB {
    int r, g, b;
};
RGB pixelAt(const ZBitmap& bitmap, int x, int y) {
    const uint8_t* p = bitmap.rowAddress(y) + x * bitmap.bytesPerPixel();
    switch (bitmap.format()) {
    case kZBitmapFormatRGBA32:
        return {p[0], p[1], p[2]};
    case kZBitmapFormatBGRA32:
        return {p[2], p[1], p[0]};
    case kZBitmapFormatRGB565: {
        const unsigned w = p[0] | p[1] << 8;
        return {int(w >> 11 & 31) << 3, int(w >> 5 & 63) << 2, int(w & 31) << 3};
    }
    default: {
        const unsigned w = p[0] | p[1] << 8;
        return {int(w >> 10 & 31) << 3, int(w >> 5 & 31) << 3, int(w & 31) << 3};
    }
    }
}

class ZImageDecoderJPEGTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.isValid());
        m_image = ZMakeTestImage(37, 23, 3);
        m_jpeg = ZCompressWithCjpeg(m_directory, m_image, "-quality 95");
        ASSERT_GT(m_jpeg.size(), 100u);
        m_peer = ZDecodeWithDjpeg(m_directory, m_jpeg);
        ASSERT_EQ(m_peer.width, 37);
        ASSERT_EQ(m_peer.channels, 3);
    }

    ZResult decode(const ZData* data, ZBitmap* bitmap) { return ZImageDecoderJPEG::decoder()->decode(data, bitmap); }

    ZTemporaryDirectory m_directory;
    ZTestImage m_image;
    std::string m_jpeg;
    ZTestImage m_peer;
};

TEST_F(ZImageDecoderJPEGTest, DecodesCjpegOutputIntoEachFormat) {
    struct Case {
        ZBitmapFormat format;
        int truncation;  // what cutting channels to 5 or 6 bits may lose
    };
    const Case cases[] = {
        {kZBitmapFormatRGBA32, 0},
        {kZBitmapFormatBGRA32, 0},
        {kZBitmapFormatRGB565, 7},
        {kZBitmapFormatRGB555, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(c.format);
        ASSERT_EQ(decode(exactData(m_jpeg).get(), bitmap.get()), kZOK);
        ASSERT_EQ(bitmap->size(), ZMakeIntSize(37, 23));
        EXPECT_EQ(bitmap->format(), c.format);
        int worstPeer = 0, worstOriginal = 0;
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 37; ++x) {
                const RGB p = pixelAt(*bitmap, x, y);
                const int got[3] = {p.r, p.g, p.b};
                for (int ch = 0; ch < 3; ++ch) {
                    // 16-bit formats keep the top bits: compare djpeg's value cut the same way.
                    int peer = m_peer.at(x, y, ch);
                    if (c.truncation)
                        peer &= (c.format == kZBitmapFormatRGB565 && ch == 1) ? 0xFC : 0xF8;
                    worstPeer = std::max(worstPeer, std::abs(got[ch] - peer));
                    worstOriginal = std::max(worstOriginal, std::abs(got[ch] - m_image.at(x, y, ch)));
                }
                if (bitmap->bytesPerPixel() == 4) {
                    EXPECT_EQ(bitmap->rowAddress(y)[x * 4 + 3], 255);
                }
            }
        }
        EXPECT_EQ(worstPeer, 0);
        // Within JPEG's loss at quality 95 on smooth content, plus truncation.
        EXPECT_LE(worstOriginal, 6 + c.truncation);
    }
}

TEST_F(ZImageDecoderJPEGTest, DecodesGreyAndProgressiveImages) {
    struct Case {
        int channels;
        const char* options;
    };
    const Case cases[] = {{1, "-quality 90"}, {3, "-quality 90 -progressive"}, {3, "-quality 90 -optimize -dct float"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ZTestImage image = ZMakeTestImage(50, 9, c.channels);
        const std::string jpeg = ZCompressWithCjpeg(m_directory, image, c.options);
        const ZTestImage peer = ZDecodeWithDjpeg(m_directory, jpeg);
        ASSERT_EQ(peer.width, 50);
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        ASSERT_EQ(decode(exactData(jpeg).get(), bitmap.get()), kZOK);
        ASSERT_EQ(bitmap->size(), ZMakeIntSize(50, 9));
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 50; ++x) {
                const RGB p = pixelAt(*bitmap, x, y);
                if (c.channels == 1) {
                    EXPECT_EQ(p.r, peer.at(x, y, 0));
                    EXPECT_EQ(p.g, p.r);
                    EXPECT_EQ(p.b, p.r);
                } else {
                    EXPECT_EQ(p.r, peer.at(x, y, 0));
                    EXPECT_EQ(p.g, peer.at(x, y, 1));
                    EXPECT_EQ(p.b, peer.at(x, y, 2));
                }
            }
        }
    }
}

TEST_F(ZImageDecoderJPEGTest, RejectsDataThatIsNotJFIF) {
    std::string exif = m_jpeg;
    exif.replace(6, 4, "Exif");
    const std::string cases[] = {"", m_jpeg.substr(0, 9), exif, "0123456789abcdef"};
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    for (const std::string& bytes : cases)
        EXPECT_EQ(decode(exactData(bytes).get(), bitmap.get()), kZErrFail) << bytes.size() << " bytes";
    EXPECT_EQ(decode(nullptr, bitmap.get()), kZErrFail);
    EXPECT_EQ(bitmap->data(), nullptr);  // never touched

    EXPECT_EQ(decode(exactData(m_jpeg).get(), nullptr), kZErrInvalidArguments);
    ZRef<ZBitmapGeneric> unknownFormat = ZBitmapGeneric::bitmapWithFormat(7);
    EXPECT_EQ(decode(exactData(m_jpeg).get(), unknownFormat.get()), kZErrInvalidArguments);
}

TEST_F(ZImageDecoderJPEGTest, PixelCapIsCheckedBeforeAllocating) {
    struct Case {
        int64_t cap;
        bool decodes;  // a 37 x 23 image: 851 pixels
    };
    const Case cases[] = {{851, true}, {850, false}, {36, false}};
    for (const Case& c : cases) {
        ZImageDecoder::setMaxPixels(c.cap);
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        EXPECT_EQ(decode(exactData(m_jpeg).get(), bitmap.get()).ok(), c.decodes) << c.cap;
        EXPECT_EQ(bitmap->data() != nullptr, c.decodes) << c.cap;
    }
    ZImageDecoder::setMaxPixels(ZImageDecoder::kDefaultMaxPixels);
}

// Every cut of the data: a cut inside the header or the scan fails (the
// decoder stops at the first sign of missing data); only a cut that keeps
// every scan byte (losing at most the end-of-image marker) decodes.
TEST_F(ZImageDecoderJPEGTest, TruncatedDataFailsAtEveryCut) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    for (size_t length = 10; length < m_jpeg.size() - 2; ++length)
        ASSERT_EQ(decode(exactData(m_jpeg, length).get(), bitmap.get()), kZErrFail) << length << " bytes";
    EXPECT_EQ(decode(exactData(m_jpeg, m_jpeg.size() - 2).get(), bitmap.get()), kZOK);
    // Bytes after the end-of-image marker are never read.
    EXPECT_EQ(decode(exactData(m_jpeg + std::string(100, '\x5a')).get(), bitmap.get()), kZOK);
}

// Random damage: every outcome is a result code, never a crash, an exit or a
// read outside the data; a success leaves a whole image.
TEST_F(ZImageDecoderJPEGTest, CorruptDataNeverCrashes) {
    std::mt19937 random(12345);
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = m_jpeg;
        const int damage = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < damage; ++i)
            bytes[10 + random() % (bytes.size() - 10)] = static_cast<char>(random());
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGB565);
        const ZResult result = decode(exactData(bytes).get(), bitmap.get());
        if (result.ok()) {
            EXPECT_NE(bitmap->data(), nullptr);
        } else {
            ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}

TEST_F(ZImageDecoderJPEGTest, AnswersItsClassNames) {
    ZRef<ZImageDecoderJPEG> decoder = ZImageDecoderJPEG::decoder();
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(decoder->className(), "ZImageDecoderJPEG");
    EXPECT_FALSE(decoder->preferred());
    EXPECT_EQ(ZConformsTo<ZImageDecoder>(decoder), static_cast<ZImageDecoder*>(decoder.get()));
    EXPECT_EQ(ZConformsTo<ZImageDecoderJPEG>(decoder), decoder.get());
    EXPECT_EQ(ZConformsTo<ZObject>(decoder), static_cast<ZObject*>(decoder.get()));

    // Not registered: made directly, never found through the registry.
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    EXPECT_FALSE(registry->createInstance(/*byIdentity=*/true, ZImageDecoderJPEG::kClassName));
    const int64_t decoders = registry->implementationCount(/*byIdentity=*/true, ZImageDecoder::kClassName);
    for (int64_t n = 0; n < decoders; ++n) {
        ZRef<ZObject> other = registry->createInstance(/*byIdentity=*/true, ZImageDecoder::kClassName, n);
        EXPECT_FALSE(ZConformsTo<ZImageDecoderJPEG>(other));
    }
}

// The memory source on its own, on a decompressor of the test's making.
class ZJPEGMemorySourceTest : public ZImageDecoderJPEGTest {
protected:
    void SetUp() override {
        ZImageDecoderJPEGTest::SetUp();
        m_decompressor.err = jpeg_std_error(&m_errors.base);
        m_errors.base.output_message = [](j_common_ptr) {};  // warnings are counted, not printed
        // An error (libjpeg's default would exit) jumps back into readImage.
        m_errors.base.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<Errors*>(common->err)->failure, 1);
        };
        jpeg_create_decompress(&m_decompressor);
    }
    void TearDown() override { jpeg_destroy_decompress(&m_decompressor); }

    // Decodes the whole image through the source into one row buffer (sized
    // for the widest output); false when libjpeg reported an error.
    bool readImage() {
        if (setjmp(m_errors.failure))
            return false;
        jpeg_read_header(&m_decompressor, TRUE);
        jpeg_start_decompress(&m_decompressor);
        JSAMPROW rows[1] = {m_row};
        while (m_decompressor.output_scanline < m_decompressor.output_height)
            if (jpeg_read_scanlines(&m_decompressor, rows, 1) != 1)
                return false;
        jpeg_finish_decompress(&m_decompressor);
        return true;
    }

    // Where the first scan's data begins: after the start-of-scan marker.
    size_t scanStart() const { return m_jpeg.find("\xFF\xDA"); }

    // Wraps the source's fill_input_buffer to count the calls.
    void countFills() {
        s_fills = 0;
        s_fill = m_decompressor.src->fill_input_buffer;
        m_decompressor.src->fill_input_buffer = [](j_decompress_ptr d) {
            ++s_fills;
            return s_fill(d);
        };
    }

    struct Errors {
        jpeg_error_mgr base;
        std::jmp_buf failure;
    };
    jpeg_decompress_struct m_decompressor;
    Errors m_errors;
    JSAMPLE m_row[64 * 3];
    static inline int s_fills = 0;
    static inline boolean (*s_fill)(j_decompress_ptr) = nullptr;
};

TEST_F(ZJPEGMemorySourceTest, CompleteImageNeedsNoMoreInput) {
    ZRef<ZData> data = exactData(m_jpeg + "trailing bytes");
    ZImageDecoderJPEG::setMemorySource(data.get(), &m_decompressor);
    countFills();
    ASSERT_TRUE(readImage());
    EXPECT_EQ(s_fills, 0);
    EXPECT_EQ(m_errors.base.num_warnings, 0);
}

TEST_F(ZJPEGMemorySourceTest, ShortDataEndsAtSuppliedEndOfImage) {
    ASSERT_NE(scanStart(), std::string::npos);
    // Cut in the middle of the scan data.
    ZRef<ZData> data = exactData(m_jpeg, (scanStart() + m_jpeg.size()) / 2);
    ZImageDecoderJPEG::setMemorySource(data.get(), &m_decompressor);
    countFills();
    ASSERT_TRUE(readImage());  // libjpeg warns and makes up the rest; it does not hang
    EXPECT_GE(s_fills, 1);
    EXPECT_GT(m_errors.base.num_warnings, 0);

    // However often it is asked, the source answers the marker.
    jpeg_source_mgr* source = m_decompressor.src;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(source->fill_input_buffer(&m_decompressor));
        ASSERT_EQ(source->bytes_in_buffer, 2u);
        EXPECT_EQ(source->next_input_byte[0], 0xFF);
        EXPECT_EQ(source->next_input_byte[1], 0xD9);
    }
}

TEST_F(ZJPEGMemorySourceTest, SkipsWithinTheData) {
    ZRef<ZData> data = exactData(m_jpeg);
    const auto* bytes = static_cast<const JOCTET*>(data->bytes());
    ZImageDecoderJPEG::setMemorySource(data.get(), &m_decompressor);
    jpeg_source_mgr* source = m_decompressor.src;
    ASSERT_EQ(source->next_input_byte, bytes);
    ASSERT_EQ(source->bytes_in_buffer, m_jpeg.size());

    struct Case {
        long count;
        size_t expectedOffset;
    };
    const Case cases[] = {{0, 0}, {-5, 0}, {10, 10}, {1, 11}, {long(m_jpeg.size()) * 2, m_jpeg.size()}, {3, m_jpeg.size()}};
    for (const Case& c : cases) {
        source->skip_input_data(&m_decompressor, c.count);
        EXPECT_EQ(source->next_input_byte, bytes + c.expectedOffset) << c.count;
        EXPECT_EQ(source->bytes_in_buffer, m_jpeg.size() - c.expectedOffset) << c.count;
    }
}

TEST_F(ZJPEGMemorySourceTest, SetUpTwiceReusesTheRecord) {
    ZRef<ZData> first = exactData(m_jpeg, 100);
    ZRef<ZData> second = exactData(m_jpeg);
    ZImageDecoderJPEG::setMemorySource(first.get(), &m_decompressor);
    jpeg_source_mgr* record = m_decompressor.src;
    ZImageDecoderJPEG::setMemorySource(second.get(), &m_decompressor);
    EXPECT_EQ(m_decompressor.src, record);
    EXPECT_EQ(record->next_input_byte, second->bytes());
    EXPECT_EQ(record->bytes_in_buffer, m_jpeg.size());
    ASSERT_TRUE(readImage());  // the second data is what is read
    EXPECT_EQ(m_errors.base.num_warnings, 0);
}

}  // namespace

#include "PlatformBackends/ArborMedia/Displays/ZScreenshotCaptureX11.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Imaging/MImageEncoderQuality.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "PlatformBackends/ArborMedia/Displays/ZXrandrPeer.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Support/ZX11TestPattern.h"

namespace {

// The root window is painted with the tests' pattern (ZX11PatternAt); the
// same formula is written in numpy in kCheckScript.

// Compares an image with the pattern of the rectangle (x, y, width, height)
// and, when given, with a second image; prints "same" or what differs. The
// tolerance bounds the largest channel difference, or the mean one for a
// lossy image ("mean:N").
constexpr const char* kCheckScript = R"(
import sys
import numpy as np
from PIL import Image
path, x, y, width, height = sys.argv[1], *map(int, sys.argv[2:6])
measure, tolerance = sys.argv[6].split(':')
image = Image.open(path)
if image.size != (width, height):
    print('size', image.size); sys.exit(0)
ours = np.asarray(image.convert('RGB')).astype(int)
ys, xs = np.indices((height, width))
xs = xs + x
ys = ys + y
expected = np.stack([(xs * 3 + ys) & 255, (ys * 5 + xs // 7) & 255, (xs ^ ys) & 255], axis=-1)
difference = np.abs(ours - expected)
worst = float(difference.mean()) if measure == 'mean' else int(difference.max())
if worst > float(tolerance):
    print('pattern differs by', worst); sys.exit(0)
if len(sys.argv) > 7:
    other = np.asarray(Image.open(sys.argv[7]).convert('RGB')).astype(int)
    if other.shape != ours.shape or int(np.abs(other - ours).max()) != 0:
        print('differs from', sys.argv[7]); sys.exit(0)
print('same')
)";

std::string writeData(const ZTemporaryDirectory& directory, const std::string& name, const ZData& data) {
    const std::string path = directory.path() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    const bool isWritten = std::fwrite(data.bytes(), 1, data.length(), file) == data.length();
    return std::fclose(file) == 0 && isWritten ? path : std::string();
}

// What the check script says about the image of the rectangle.
std::string checkImage(const ZTemporaryDirectory& directory, const std::string& path, ZIntRect rect,
                       const std::string& tolerance, const std::string& other = {}) {
    const std::string script = directory.path() + "/check.py";
    if (FILE* file = std::fopen(script.c_str(), "w")) {
        std::fputs(kCheckScript, file);
        std::fclose(file);
    }
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + script + " " + path + " " + std::to_string(rect.x) +
                                         " " + std::to_string(rect.y) + " " + std::to_string(rect.width) + " " +
                                         std::to_string(rect.height) + " " + tolerance + " " +
                                         other + " 2>&1");
    std::string text = output.text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

TEST(ZScreenshotCaptureX11Test, MainDisplayComesBackExactlyAsPNGAndEqualsXwd) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ASSERT_TRUE(ZX11PaintPattern(server.name()));
    ZRef<ZScreenshotCapture> capture = ZScreenshotCapture::create();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(ZConformsTo<ZScreenshotCaptureX11>(capture));
    ZRef<ZImageEncoder> png = ZImageEncoder::encoderForType(kZImageTypePNG);
    ASSERT_TRUE(png);
    ZRef<ZMutableData> data = capture->captureMainDisplay(png.get());
    ASSERT_TRUE(data);

    ZTemporaryDirectory directory;
    const std::string ours = writeData(directory, "ours.png", *data);
    ASSERT_FALSE(ours.empty());
    const std::string reference = directory.path() + "/xwd.png";
    ASSERT_TRUE(ZRunPeerCommand("DISPLAY=" + server.name() + " /usr/bin/xwd -root -silent | /usr/bin/convert xwd:- " +
                                reference)
                    .ok);
    EXPECT_EQ(checkImage(directory, ours, ZMakeIntRect(0, 0, 1920, 1080), "max:0", reference), "same");

    // JPEG at the encoder's quality: close to the pattern on average (the
    // pattern changes every pixel, the worst case for JPEG).
    ZRef<ZImageEncoder> jpeg = ZImageEncoder::encoderForType(kZImageTypeJPEG);
    ASSERT_TRUE(jpeg);
    MImageEncoderQuality* quality = ZConformsTo<MImageEncoderQuality>(jpeg);
    ASSERT_TRUE(quality);
    quality->setQuality(0.95f);
    ZRef<ZMutableData> jpegData = capture->captureMainDisplay(jpeg.get());
    ASSERT_TRUE(jpegData);
    const std::string oursJPEG = writeData(directory, "ours.jpg", *jpegData);
    EXPECT_EQ(checkImage(directory, oursJPEG, ZMakeIntRect(0, 0, 1920, 1080), "mean:8"), "same");

    // Without shared memory the same pixels come through the connection.
    ZRef<ZMutableData> unshared = ZMutableData::data();
    ASSERT_EQ(ZScreenshotCaptureX11::captureRect(server.name().c_str(), ZMakeIntRect(0, 0, 1920, 1080), png.get(),
                                                 unshared.get(), /*useSharedMemory=*/false),
              kZOK);
    EXPECT_TRUE(unshared->isEqual(data.get()));
}

TEST(ZScreenshotCaptureX11Test, DisplayIsCapturedFromItsOwnPosition) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ASSERT_TRUE(ZX11PaintPattern(server.name()));
    ASSERT_TRUE(ZRunXrandr(server.name(), "--setmonitor part 800/211x600/158+1001+301 none"));
    ZRef<TLDisplayManager> manager = TLDisplayManager::create();
    ASSERT_TRUE(manager);
    uint32_t part = 0;
    for (const ZRef<TLDisplayInfo>& info : manager->currentConfig()->displayList()) {
        if (info->physicalRect() == ZMakeIntRect(1001, 301, 800, 600))
            part = info->displayId();
    }
    ASSERT_NE(part, 0u);
    ZRef<ZImageEncoder> png = ZImageEncoder::encoderForType(kZImageTypePNG);
    ZRef<ZMutableData> data = ZScreenshotCapture::create()->captureDisplay(png.get(), part);
    ASSERT_TRUE(data);
    ZTemporaryDirectory directory;
    const std::string ours = writeData(directory, "part.png", *data);
    EXPECT_EQ(checkImage(directory, ours, ZMakeIntRect(1001, 301, 800, 600), "max:0"), "same");
}

TEST(ZScreenshotCaptureX11Test, UnknownDisplayAndMissingEncoderGiveNull) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ZRef<ZScreenshotCapture> capture = ZScreenshotCapture::create();
    ZRef<ZImageEncoder> png = ZImageEncoder::encoderForType(kZImageTypePNG);
    EXPECT_FALSE(capture->captureDisplay(png.get(), 0));
    EXPECT_FALSE(capture->captureDisplay(png.get(), 0x1234567));
    EXPECT_FALSE(capture->captureMainDisplay(nullptr));
}

TEST(ZScreenshotCaptureX11Test, LayoutsOtherThanBGRA32AreRefused) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "640x480x16");
    server.exportDisplay();
    ZRef<ZImageEncoder> png = ZImageEncoder::encoderForType(kZImageTypePNG);
    ZRef<ZMutableData> output = ZMutableData::data();
    for (bool useSharedMemory : {true, false}) {
        EXPECT_EQ(ZScreenshotCaptureX11::captureRect(server.name().c_str(), ZMakeIntRect(0, 0, 640, 480), png.get(),
                                                     output.get(), useSharedMemory),
                  kZErrNotImplemented);
    }
    EXPECT_FALSE(ZScreenshotCapture::create()->captureMainDisplay(png.get()));
    // Rectangles X cannot describe are refused before any request.
    EXPECT_EQ(ZScreenshotCaptureX11::captureRect(server.name().c_str(), ZMakeIntRect(0, 0, 0, 480), png.get(),
                                                 output.get()),
              kZErrInvalidArguments);
    EXPECT_EQ(ZScreenshotCaptureX11::captureRect(server.name().c_str(), ZMakeIntRect(0, 0, 70000, 480), png.get(),
                                                 output.get()),
              kZErrInvalidArguments);
}

TEST(ZScreenshotCaptureX11Test, LostServerIsAFailureNotAnExit) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "640x480x24");
    const std::string name = server.name();
    ZRef<ZImageEncoder> png = ZImageEncoder::encoderForType(kZImageTypePNG);
    ZRef<ZMutableData> output = ZMutableData::data();
    const ZIntRect rect = ZMakeIntRect(0, 0, 640, 480);
    // The first grab keeps its connection for the next one.
    ASSERT_EQ(ZScreenshotCaptureX11::captureRect(name.c_str(), rect, png.get(), output.get()), kZOK);
    // The display number stays taken: a server another test starts meanwhile
    // would otherwise answer at the name, and the fresh connection the grab
    // makes after losing its kept one would reach it.
    std::string why;
    ASSERT_TRUE(server.stopKeepingName(why)) << why;
    // A server started now (the lowest free number is often the one just
    // freed) takes another number.
    ZXvfbServer other;
    Z_START_XVFB_OR_SKIP(other, "640x480x24");
    EXPECT_NE(other.name(), name);
    // The kept connection is gone with the server: the grab fails and the
    // process goes on.
    EXPECT_EQ(ZScreenshotCaptureX11::captureRect(name.c_str(), rect, png.get(), output.get()), kZErrNotFound);
    EXPECT_EQ(ZScreenshotCaptureX11::captureRect(name.c_str(), rect, png.get(), output.get(), false),
              kZErrNotFound);
}

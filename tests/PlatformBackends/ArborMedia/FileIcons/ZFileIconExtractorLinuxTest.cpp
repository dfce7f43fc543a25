#include "PlatformBackends/ArborMedia/FileIcons/ZFileIconExtractorLinux.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// A square PNG of one colour (RGBA), as a theme would ship it.
std::string solidPNG(int side, uint8_t red, uint8_t green, uint8_t blue) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    bitmap->setSize(ZIntSize{side, side});
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint8_t* pixel = bitmap->rowAddress(y) + 4 * x;
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            pixel[3] = 0xFF;
        }
    }
    ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
    encoder->setHasAlpha(true);
    ZRef<ZMutableData> out = ZMutableData::data();
    EXPECT_EQ(encoder->encode(bitmap.get(), out.get()), kZOK);
    return std::string(static_cast<const char*>(out->bytes()), out->length());
}

struct Pixel {
    int width = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

// The size and a pixel of a PNG the extractor answered; RGBA colour type.
Pixel pixelOf(const ZData* png, int x, int y) {
    Pixel pixel;
    if (!png || png->length() < 26)
        return pixel;
    EXPECT_EQ(static_cast<const uint8_t*>(png->bytes())[25], 6) << "colour type RGBA";
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (ZImageDecoder::decodeData(png, bitmap.get()).failed())
        return pixel;
    const uint8_t* p = bitmap->rowAddress(y) + 4 * x;
    return Pixel{static_cast<int>(bitmap->size().width), p[0], p[1], p[2], p[3]};
}

// A private data folder with a small icon theme and file-type tables.
class Fixture {
public:
    Fixture()
        : m_dirs("XDG_DATA_DIRS", (m_root / "share").c_str()), m_home("XDG_DATA_HOME", (m_root / "home").c_str()) {
        put("share/icons/hicolor/48x48/apps/myapp.png", solidPNG(48, 255, 0, 0));
        put("share/icons/hicolor/32x32/apps/myapp.png", solidPNG(32, 0, 0, 255));  // the 48 is preferred
        put("share/icons/hicolor/32x32/apps/small.png", solidPNG(32, 0, 255, 0));
        put("share/icons/Adwaita/48x48/mimetypes/text-html.png", solidPNG(48, 0, 0, 200));
        put("share/icons/Adwaita/48x48/mimetypes/text-x-generic.png", solidPNG(48, 9, 9, 9));
        put("share/icons/Adwaita/48x48/legacy/application-x-executable.png", solidPNG(48, 7, 7, 7));
        put("share/icons/Adwaita/48x48/apps/broken.png", "not a picture");
        put("share/pixmaps/oldapp.png", solidPNG(48, 1, 2, 3));
        put("share/mime/globs2", "# generated\n50:text/html:*.html\n50:image/x-odd:*.odd\n50:bad line\n");
        put("share/mime/generic-icons", "image/x-odd:text-x-generic\n");
        put("icon.png", solidPNG(48, 50, 60, 70));
        put("shortcut.desktop", "[Desktop Action new]\nIcon=small\n[Desktop Entry]\nName=App\nIcon = myapp\n");
        put("absolute.desktop", "[Desktop Entry]\nIcon=" + (m_root / "icon.png") + "\n");
        put("broken.desktop", "[Desktop Entry]\nIcon=broken.png\n");
        put("climbing.desktop", "[Desktop Entry]\nIcon=../../etc/passwd\n");
        put("tool", "#!/bin/sh\n");
        chmod((m_root / "tool").c_str(), 0755);
        put("page.html", "<p>");
        put("notes.unknown", "x");
        m_extractor = ZFileIconExtractor::create();
    }
    std::string path(const std::string& name) const { return m_root / name; }
    ZFileIconExtractor& extractor() { return *m_extractor; }
    void put(const std::string& name, const std::string& contents) {
        std::filesystem::create_directories(std::filesystem::path(m_root / name).parent_path());
        ASSERT_TRUE(ZWriteFile(m_root / name, contents));
    }

private:
    ZTemporaryDirectory m_root;
    ZScopedEnvironment m_dirs;
    ZScopedEnvironment m_home;
    ZRef<ZFileIconExtractor> m_extractor;
};

ZRef<ZString> text(const std::string& utf8) { return ZString::stringWithUTF8String(utf8.c_str()); }

TEST(ZFileIconExtractorLinuxTest, IconsComeFromTheThemeByShortcutProgramOrType) {
    Fixture f;
    ASSERT_NE(ZConformsTo<ZFileIconExtractorLinux>(&f.extractor()), nullptr);
    const Pixel red{48, 255, 0, 0, 255};
    struct Case {
        const char* what;
        const char* shortcut;
        const char* program;
        Pixel expected;
    };
    const Case cases[] = {
        {"shortcut's icon name, 48 first", "shortcut.desktop", nullptr, red},
        {"shortcut's icon path", "absolute.desktop", nullptr, {48, 50, 60, 70, 255}},
        {"an icon that does not decode: the program's", "broken.desktop", "bin/myapp", red},
        {"no icon through a climbing name: the file's type", "climbing.desktop", nullptr, {48, 9, 9, 9, 255}},
        {"program by name", nullptr, "/opt/x/bin/myapp", red},
        {"program by name without extension", nullptr, "/opt/x/myapp.sh", red},
        {"program in pixmaps", nullptr, "/usr/games/oldapp", {48, 1, 2, 3, 255}},
        {"file type", nullptr, "page.html", {48, 0, 0, 200, 255}},
        {"file type's generic icon", nullptr, "/data/picture.ODD", {48, 9, 9, 9, 255}},
        {"executable", nullptr, "tool", {48, 7, 7, 7, 255}},
        {"anything else", nullptr, "notes.unknown", {48, 9, 9, 9, 255}},
        {"a missing file", nullptr, "/nowhere/at/all", {48, 9, 9, 9, 255}},
    };
    for (const Case& c : cases) {
        auto full = [&](const char* name) { return !name ? nullptr : name[0] == '/' ? text(name) : text(f.path(name)); };
        ZRef<ZData> png = f.extractor().iconForPath(full(c.shortcut).get(), full(c.program).get());
        ASSERT_TRUE(png) << c.what;
        EXPECT_EQ(pixelOf(png.get(), 20, 20), c.expected) << c.what;
    }
    EXPECT_FALSE(f.extractor().iconForPath(nullptr, nullptr));
}

TEST(ZFileIconExtractorLinuxTest, WithoutAThemeTheIconIsDrawn) {
    ZTemporaryDirectory empty;
    ZScopedEnvironment dirs("XDG_DATA_DIRS", empty.path().c_str());
    ZScopedEnvironment home("XDG_DATA_HOME", empty.path().c_str());
    ZRef<ZFileIconExtractor> extractor = ZFileIconExtractor::create();
    ZRef<ZData> png = extractor->iconForApplication(text("/usr/bin/anything").get());
    ASSERT_TRUE(png);
    EXPECT_EQ(pixelOf(png.get(), 20, 20), (Pixel{48, 0xFA, 0xFA, 0xFA, 0xFF}));  // the page
    EXPECT_EQ(pixelOf(png.get(), 1, 1), (Pixel{48, 0, 0, 0, 0}));              // around it
    EXPECT_EQ(pixelOf(png.get(), 38, 5), (Pixel{48, 0, 0, 0, 0}));             // the folded corner
}

TEST(ZFileIconExtractorLinuxTest, TheSameImageKeepsItsNumber) {
    Fixture f;
    const struct {
        const char* program;
        bool isKnown;
        uint32_t index;
    } steps[] = {
        {"/opt/a/myapp", false, 0},
        {"/opt/b/myapp", true, 0},  // another program, the same icon
        {"page.html", false, 1},
        {"/opt/a/myapp", true, 0},
    };
    for (const auto& step : steps) {
        bool isKnown = !step.isKnown;
        uint32_t index = 99;
        const std::string program = step.program[0] == '/' ? step.program : f.path(step.program);
        ASSERT_TRUE(f.extractor().iconForApplicationWithIndex(text(program).get(), &isKnown, &index)) << step.program;
        EXPECT_EQ(isKnown, step.isKnown) << step.program;
        EXPECT_EQ(index, step.index) << step.program;
    }
}

}  // namespace

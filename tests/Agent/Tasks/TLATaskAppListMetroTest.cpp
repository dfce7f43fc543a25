#include "Agent/Tasks/TLATaskAppListMetro.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Tasks/TLATaskTestSupport.h"
#include "Agent/Tasks/TLWRTHelper.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::string colour(const TLStoreManifest& manifest) {
    char hex[10];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", manifest.tileColour[0], manifest.tileColour[1],
                  manifest.tileColour[2], manifest.tileColour[3]);
    return hex;
}

std::string manifestText(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/"
           "foundation/windows10\" xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\">" +
           body + "</Package>";
}

ZRef<TLATaskAppListMetro> newTask() {
    ZRef<TLATask> task = TLATask::taskForTag(ZTestString("appsMetroRequest").get());
    return ZRef<TLATaskAppListMetro>(ZConformsTo<TLATaskAppListMetro>(task));
}

// Holds the worker inside its first report until the test lets it go.
class HoldingObserver : public ZObject {
public:
    void note(TLATask*, ZDictionary*, bool) {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_reports;
        m_changed.notify_all();
        (void)m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_isReleased; });  // a miss shows in the count
    }
    bool waitForReports(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_reports >= count; });
    }
    void letGo() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isReleased = true;
        m_changed.notify_all();
    }
    int reports() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }

private:
    std::mutex m_lock;  // guards the counters
    std::condition_variable m_changed;
    int m_reports = 0;
    bool m_isReleased = false;
};

class TLATaskAppListMetroTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
    }
    void TearDown() override { ZDebugSetLevel(m_level); }

    ZDebugCapture m_capture;
    int32_t m_level = 0;
};

}  // namespace

// Without the runtime: one finished result, status -1, no applications,
// seq 0, whatever the session; the loader offers nothing.
TEST_F(TLATaskAppListMetroTest, WithoutTheRuntimeOneFailure) {
    ZRef<TLWRTHelper> helper = TLWRTHelper::sharedInstance();
    ASSERT_TRUE(helper);
    EXPECT_FALSE(helper->isLoaded());
    EXPECT_EQ(helper->roInitialize(kTLWRTInitMultithreaded), kTLWRTNotLoaded);
    EXPECT_EQ(helper->windowsGetStringRawBuffer(nullptr, nullptr), nullptr);

    for (ZRef<ZMutableDictionary> params : {ZRef<ZMutableDictionary>(), TLATestParams({{"systemSessionID", TLATestText("1")}}),
                                            TLATestParams({{"systemSessionID", TLATestText("no such")}})}) {
        ZRef<TLATaskAppListMetro> task = newTask();
        ASSERT_TRUE(task);
        EXPECT_FALSE(task->wantsSessionAgent(params.get()));
        ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
        TLATaskReport last = recorder->run(task.get(), params.get());
        ASSERT_EQ(recorder->reports().size(), 1u);
        EXPECT_TRUE(last.finished);
        EXPECT_EQ(last.thread, "TLATaskAppListThread");
        EXPECT_EQ(last.number("status"), -1);
        EXPECT_EQ(last.number("seq"), 0);
        ZRef<ZArray> applications = last.result->arrayForKey(ZTestString("applications").get());
        ASSERT_TRUE(applications);
        EXPECT_EQ(applications->count(), 0u);
    }
    EXPECT_GE(m_capture.count("failed to initialize wrt with error 0x80004005."), 3u);
}

// A second start while the worker runs is refused: one result only.
TEST_F(TLATaskAppListMetroTest, ASecondStartWhileRunningIsRefused) {
    ZRef<TLATaskAppListMetro> task = newTask();
    ASSERT_TRUE(task);
    ZRef<HoldingObserver> observer(new HoldingObserver);
    task->progressObservers.add(ZSelector::createWithMethod(observer.get(), &HoldingObserver::note));
    task->startWithParams(nullptr, TLATask::kStartTimeout);
    ASSERT_TRUE(observer->waitForReports(1));
    task->startWithParams(nullptr, TLATask::kStartTimeout);
    EXPECT_EQ(m_capture.count("started already."), 1u);
    observer->letGo();
    // Once the worker is done a new start runs again.
    ASSERT_TRUE(m_capture.waitFor("did finish 1.", 1));
    for (int i = 0; i < 2; ++i) {
        ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
        ZRef<TLATaskAppListMetro> fresh = newTask();
        EXPECT_EQ(recorder->run(fresh.get(), nullptr).number("status"), -1);
    }
    EXPECT_EQ(observer->reports(), 1);
}

TEST_F(TLATaskAppListMetroTest, ManifestFields) {
    struct Case {
        const char* name;
        std::string body;
        std::string displayName, publisher, logo, square;
        int32_t scale;
        std::string colour;
    } cases[] = {
        {"plain",
         "<Properties><DisplayName>Photos</DisplayName><PublisherDisplayName>Maker</PublisherDisplayName>"
         "<Logo>Assets\\StoreLogo.png</Logo></Properties>"
         "<Resources><Resource Language=\"en\"/><Resource uap:Scale=\"200\"/><Resource uap:Scale=\"100\"/></Resources>"
         "<Applications><Application><uap:VisualElements BackgroundColor=\"#FF0000\" "
         "Square150x150Logo=\"Assets\\Square.png\"/></Application></Applications>",
         "Photos", "Maker", "Assets\\StoreLogo.png", "Assets\\Square.png", 200, "FF0000FF"},
        {"first character data only", "<DisplayName>Name<Sub/>tail</DisplayName><Logo><b>x</b>late</Logo>", "Name",
         "(none)", "(none)", "(none)", 0, "0078D7FF"},
        {"later visual elements win",
         "<uap:VisualElements BackgroundColor=\"#102030\" Square150x150Logo=\"a.png\"/>"
         "<uap:VisualElements BackgroundColor=\"transparent\" Square150x150Logo=\"b.png\"/>"
         "<uap:VisualElements Square150x150Logo=\"c.png\"/>"
         "<uap:VisualElements BackgroundColor=\"#abcdef\"/>",
         "(none)", "(none)", "(none)", "(none)", 0, "ABCDEFFF"},
        {"unreadable colours keep the tile colour",
         "<uap:VisualElements BackgroundColor=\"Transparent\"/><uap:VisualElements BackgroundColor=\"#12345\"/>"
         "<uap:VisualElements BackgroundColor=\"#\"/><uap:VisualElements BackgroundColor=\"#GG0000\"/>"
         "<uap:VisualElements BackgroundColor=\"#00ff0\"/><VisualElements BackgroundColor=\"#FFFFFF\"/>",
         "(none)", "(none)", "(none)", "(none)", 0, "0078D7FF"},
        {"unnamed scales skipped", "<Resource uap:Scale=\"big\"/><Resource Scale=\"300\"/><Resource uap:Scale=\"150\"/>",
         "(none)", "(none)", "(none)", "(none)", 150, "0078D7FF"},
        {"a later name replaces", "<DisplayName>One</DisplayName><DisplayName>Two</DisplayName>", "Two", "(none)",
         "(none)", "(none)", 0, "0078D7FF"},
    };
    ZRef<TLATaskAppListMetro> task = newTask();
    ASSERT_TRUE(task);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(task->readManifestText(manifestText(c.body)), kZOK);
        TLStoreManifest manifest = task->manifest();
        EXPECT_EQ(ZStringToUTF8(manifest.displayName, "(none)"), c.displayName);
        EXPECT_EQ(ZStringToUTF8(manifest.publisherName, "(none)"), c.publisher);
        EXPECT_EQ(ZStringToUTF8(manifest.logo, "(none)"), c.logo);
        EXPECT_EQ(ZStringToUTF8(manifest.squareLogo, "(none)"), c.square);
        EXPECT_EQ(manifest.scale, c.scale);
        EXPECT_EQ(colour(manifest), c.colour);
    }
    // Hostile or broken XML fails; what was read before a failure stays,
    // and the next read starts afresh.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
        "<l><DisplayName>&h;</DisplayName></l>";
    EXPECT_TRUE(task->readManifestText(laughs).failed());
    EXPECT_TRUE(task->readManifestText(manifestText("<DisplayName>Kept</DisplayName><Open>")).failed());
    EXPECT_EQ(ZStringToUTF8(task->manifest().displayName, "(none)"), "Kept");
    EXPECT_TRUE(task->readManifestText("").failed());
    EXPECT_EQ(ZStringToUTF8(task->manifest().displayName, "(none)"), "(none)");
    ZTemporaryDirectory folder;
    ASSERT_TRUE(ZWriteFile(folder / "AppxManifest.xml", manifestText("<PublisherDisplayName>P</PublisherDisplayName>")));
    EXPECT_EQ(task->readManifest(folder / "AppxManifest.xml"), kZOK);
    EXPECT_EQ(ZStringToUTF8(task->manifest().publisherName, "(none)"), "P");
    EXPECT_TRUE(task->readManifest(folder / "missing.xml").failed());
}

TEST_F(TLATaskAppListMetroTest, ResourceKeysAndRequests) {
    const struct {
        const char* name;
        const char* key;
    } keys[] = {
        {"ms-resource:AppName", "AppName"},
        {"ms-resource:Resources/AppName", "AppName"},
        {"ms-resource:Resources\\Sub\\AppName", "AppName"},
        {"ms-resource:/Resources/AppName", "ms-resource:/Resources/AppName"},
        {"ms-resource://Pkg/Resources/AppName", "ms-resource://Pkg/Resources/AppName"},
        {"ms-resource:a:b", "b"},
        {"ms-resourceName", "ms-resourceName"},
        {"ms-resource:", nullptr},
        {"ms-resource:Resources/", nullptr},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.name);
        ZRef<ZString> key = TLATaskAppListMetro::resourceKey(ZTestString(c.name).get());
        EXPECT_EQ(ZStringToUTF8(key, "(none)"), c.key ? c.key : "(none)");
    }
    ZRef<ZString> package = ZTestString("Contoso.Photos");
    ZRef<ZString> index = ZTestString("/apps/photos/resources.pri");
    EXPECT_EQ(ZStringToUTF8(TLATaskAppListMetro::resourceRequest(package.get(), index.get(), "/resources/",
                                                        ZTestString("AppName").get()), "(none)"),
              "@{/apps/photos/resources.pri? ms-resource://Contoso.Photos/resources/AppName}");
    EXPECT_EQ(ZStringToUTF8(TLATaskAppListMetro::resourceRequest(package.get(), index.get(), "/", ZTestString("AppName").get()), "(none)"),
              "@{/apps/photos/resources.pri? ms-resource://Contoso.Photos/AppName}");
    EXPECT_EQ(ZStringToUTF8(TLATaskAppListMetro::resourceRequest(package.get(), index.get(), "/resources/",
                                                        ZTestString("ms-resource:/Res/Name").get()), "(none)"),
              "@{/apps/photos/resources.pri? ms-resource:/Res/Name}");
}

// The logo order: square logo before logo; for each .png, then the
// manifest's scale, then 100. Paths that leave the folder are never tried.
TEST_F(TLATaskAppListMetroTest, LogoSearchOrder) {
    struct Case {
        int32_t scale;
        std::vector<std::string> files;
        std::string found;
    } cases[] = {
        {200, {}, ""},
        {200, {"Logo.scale-100.png"}, "Logo.scale-100.png"},
        {200, {"Logo.png", "Square.scale-100.png"}, "Square.scale-100.png"},
        {200, {"Square.scale-100.png", "Square.scale-200.png"}, "Square.scale-200.png"},
        {200, {"Square.png", "Square.scale-200.png"}, "Square.png"},
        {200, {"Square.scale-150.png", "Logo.scale-200.png"}, "Logo.scale-200.png"},
        {100, {"Square.scale-200.png", "Logo.scale-100.png"}, "Logo.scale-100.png"},
        {0, {"Square.scale-0.png", "Square.scale-100.png"}, "Square.scale-0.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found + " at scale " + std::to_string(c.scale));
        ZTemporaryDirectory folder;
        ASSERT_EQ(mkdir((folder / "Assets").c_str(), 0755), 0);
        for (const std::string& file : c.files)
            ASSERT_TRUE(ZWriteFile(folder / ("Assets/" + file), "x"));
        TLStoreManifest manifest;
        manifest.squareLogo = ZTestString("Assets\\Square.png");
        manifest.logo = ZTestString("Assets\\Logo.jpg");
        manifest.scale = c.scale;
        EXPECT_EQ(TLATaskAppListMetro::findLogo(folder.path(), manifest),
                  c.found.empty() ? "" : folder / ("Assets/" + c.found));
    }
    // Outside the install folder: never read.
    ZTemporaryDirectory root;
    ASSERT_EQ(mkdir((root / "package").c_str(), 0755), 0);
    ASSERT_TRUE(ZWriteFile(root / "secret.png", "x"));
    for (const char* escape : {"..\\secret.png", "../secret.png", "Assets/../../secret.png"}) {
        TLStoreManifest manifest;
        manifest.logo = ZTestString(escape);
        EXPECT_EQ(TLATaskAppListMetro::findLogo(root / "package", manifest), "") << escape;
    }
    TLStoreManifest absolute;
    absolute.logo = ZTestString((root / "secret.png").c_str());
    EXPECT_EQ(TLATaskAppListMetro::findLogo(root / "package", absolute), "");
}

// The logo composited over the tile colour equals a Python rendering of the
// same formula with half-up rounding; a transparent pixel over red turns
// opaque red; a file that is no image is sent as it is.
TEST_F(TLATaskAppListMetroTest, LogoCompositedOverTheTileColour) {
    ZTemporaryDirectory folder;
    const std::string script = R"PY(
import math, sys
from PIL import Image
mode, logo, ours, r, g, b, a = sys.argv[1], sys.argv[2], sys.argv[3], *map(int, sys.argv[4:8])
if mode == 'make':
    image = Image.new('RGBA', (16, 16))
    image.putdata([((x * 16) & 255, (y * 16 + 7) & 255, ((x ^ y) * 8) & 255, (x * 17 + y * 3) % 256 if x else 0)
                   for y in range(16) for x in range(16)])
    image.save(logo)
    sys.exit(0)
def half_up(v):
    f = math.floor(v)
    return f + 1 if v - f >= 0.5 else f
# The colours as the decoder gives them: premultiplied, p * ap, rounded as
# Pillow rounds.
def over(p):
    ap = p[3] / 255.0
    ac = a / 255.0
    d = ac * (1.0 - ap)
    total = d + ap
    if total <= 0.000001:
        return (0, 0, 0, 0)
    tile = (r, g, b)
    return tuple(half_up((tile[i] / 255.0 * d + p[i] / 255.0) / total * 255.0) for i in range(3)) + (half_up(total * 255.0),)
source = Image.open(logo).convert('RGBa')
result = Image.open(ours)
if result.format != 'PNG' or result.mode != 'RGBA' or result.size != source.size:
    print('not an RGBA PNG of the size', result.format, result.mode, result.size); sys.exit(0)
expected = [over(p) for p in source.getdata()]
got = list(result.getdata())
bad = [(i, e, o) for i, (e, o) in enumerate(zip(expected, got)) if e != o]
print('same' if not bad else 'differs %s' % bad[:3], got[0])
)PY";
    const std::string scriptPath = folder / "render.py";
    ASSERT_TRUE(ZWriteFile(scriptPath, script));
    const std::string logo = folder / "logo.png";
    ASSERT_TRUE(ZRunPeerCommand("/usr/bin/python3 " + scriptPath + " make " + logo + " - 0 0 0 0").ok);
    const struct {
        uint8_t tile[4];
        const char* firstPixel;  // the fully transparent pixel at (0, 0)
    } cases[] = {
        {{0x00, 0x78, 0xD7, 0xFF}, "(0, 120, 215, 255)"},
        {{0xFF, 0x00, 0x00, 0xFF}, "(255, 0, 0, 255)"},
        {{0x10, 0x20, 0x30, 0x80}, "(16, 32, 48, 128)"},
    };
    for (const auto& c : cases) {
        ZRef<ZData> icon = TLATaskAppListMetro::renderLogo(logo, c.tile);
        ASSERT_TRUE(icon);
        const std::string ours = folder / "ours.png";
        ASSERT_TRUE(ZWriteFile(ours, std::string(static_cast<const char*>(icon->bytes()), icon->length())));
        ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + scriptPath + " check " + logo + " " + ours + " " +
                                             std::to_string(c.tile[0]) + " " + std::to_string(c.tile[1]) + " " +
                                             std::to_string(c.tile[2]) + " " + std::to_string(c.tile[3]) + " 2>&1");
        EXPECT_EQ(output.text, std::string("same ") + c.firstPixel + "\n");
    }
    // No image: the file's own bytes; no file: nothing.
    const uint8_t blue[4] = {0x00, 0x78, 0xD7, 0xFF};
    ASSERT_TRUE(ZWriteFile(folder / "fake.png", "not a picture"));
    ZRef<ZData> raw = TLATaskAppListMetro::renderLogo(folder / "fake.png", blue);
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::string(static_cast<const char*>(raw->bytes()), raw->length()), "not a picture");
    EXPECT_FALSE(TLATaskAppListMetro::renderLogo(folder / "none.png", blue));
}

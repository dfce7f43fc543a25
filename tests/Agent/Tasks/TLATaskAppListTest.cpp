#include "Agent/Tasks/TLATaskAppList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "Agent/Tasks/TLATaskTestSupport.h"
#include "Agent/Tasks/TLDesktopEntry.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZFileIconExtractor.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "Platform/Power/ZDesktopEntryExec.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::string application(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// The XDG folders of the test: a user folder and two system ones.
class TLATaskAppListTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
        ASSERT_TRUE(m_root.isValid());
        for (const char* folder : {"home", "home/applications", "home/applications/sub", "system",
                                   "system/applications", "other"})
            ASSERT_EQ(mkdir((m_root / folder).c_str(), 0755), 0) << folder;
        m_home = std::make_unique<ZScopedEnvironment>("XDG_DATA_HOME", (m_root / "home").c_str());
        const std::string dirs = (m_root / "system") + ":relative:" + (m_root / "other") + "/";
        m_dirs = std::make_unique<ZScopedEnvironment>("XDG_DATA_DIRS", dirs.c_str());
    }
    void TearDown() override {
        m_dirs.reset();
        m_home.reset();
        ZDebugSetLevel(m_level);
    }
    void write(const std::string& path, const std::string& text) { ASSERT_TRUE(ZWriteFile(m_root / path, text)); }
    ZRef<TLATask> task() { return TLATask::taskForTag(ZTestString("appsRequest").get()); }

    ZDebugCapture m_capture;
    int32_t m_level = 0;
    ZTemporaryDirectory m_root;
    std::unique_ptr<ZScopedEnvironment> m_home;
    std::unique_ptr<ZScopedEnvironment> m_dirs;
};

}  // namespace

TEST_F(TLATaskAppListTest, FoldersComeFromTheXDGVariables) {
    EXPECT_EQ(ZTestTexts(TLATaskAppList::applicationFolders().get()),
              (std::vector<std::string>{m_root / "home/applications", m_root / "system/applications",
                                        m_root / "other/applications"}));
    ZScopedEnvironment home("XDG_DATA_HOME", nullptr);
    ZScopedEnvironment homeFolder("HOME", "/home/u");
    ZScopedEnvironment dirs("XDG_DATA_DIRS", nullptr);
    EXPECT_EQ(ZTestTexts(TLATaskAppList::applicationFolders().get()),
              (std::vector<std::string>{"/home/u/.local/share/applications", "/usr/local/share/applications",
                                        "/usr/share/applications"}));
}

TEST_F(TLATaskAppListTest, EntriesThatAreListed) {
    struct Case {
        std::string text;
        bool isListed;
    } cases[] = {
        {application("Shell", "sh -c %U"), true},
        {application("Path", "/bin/true --x"), true},
        {"[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.org/\n", false},
        {"[Desktop Entry]\nType=Directory\nName=Folder\n", false},
        {application("Hidden", "true", "NoDisplay=true\n"), false},
        {application("Deleted", "true", "Hidden=true\n"), false},
        {application("Missing", "no-such-program-here"), false},
        {application("Missing path", "/no/such/program"), false},
        {application("", "true"), false},
        {application("Only codes", "%U %f"), false},
        {application("Unbalanced", "\"true --x"), false},
        {application("Bad \xFF name", "true"), false},
        {application("Huge", "true", "# " + std::string(ZDesktopEntryExec::kMaximumFileBytes, 'x') + "\n"), false},
    };
    for (const Case& c : cases) {
        write("entry.desktop", c.text);
        ZRef<ZMutableDictionary> entry = TLATaskAppList::entryForFile(m_root / "entry.desktop", nullptr);
        EXPECT_EQ(entry.get() != nullptr, c.isListed) << c.text.substr(0, 80);
        if (entry) {
            EXPECT_EQ(ZTestText(entry->stringForKey(ZTestString("path").get())), m_root / "entry.desktop");
            EXPECT_FALSE(entry->objectForKey(ZTestString("version").get()));
        }
    }
    // A FIFO in an entry's place is no entry, and does not hold the reader.
    ASSERT_EQ(mkfifo((m_root / "fifo.desktop").c_str(), 0644), 0);
    EXPECT_FALSE(TLATaskAppList::entryForFile(m_root / "fifo.desktop", nullptr));
}

// Batches of at most 20 while the search runs, then an empty final result;
// two entries for one program stay two.
TEST_F(TLATaskAppListTest, StreamsBatchesThenAnEmptyFinalResult) {
    std::set<std::string> expected;
    for (int i = 0; i < 45; ++i) {
        const std::string folder = i < 15 ? "home/applications/" : i < 30 ? "home/applications/sub/" : "system/applications/";
        const std::string name = "App " + std::to_string(i);
        write(folder + "app" + std::to_string(i) + ".desktop", application(name, "true --n " + std::to_string(i)));
        expected.insert(name);
    }
    write("system/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.org/\n");
    write("system/applications/nodisplay.desktop", application("Hidden", "true", "NoDisplay=true\n"));
    write("system/applications/missing.desktop", application("Missing", "no-such-program-here"));
    write("system/applications/readme.txt", application("Not an entry", "true"));
    ZPeerOutput valid = ZRunPeerCommand("desktop-file-validate " + (m_root / "home/applications/app0.desktop") + " " +
                                        (m_root / "system/applications/link.desktop") + " 2>&1");
    EXPECT_TRUE(valid.ok) << valid.text;

    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    ZRef<TLATask> list = task();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->wantsSessionAgent(nullptr));
    recorder->run(list.get(), nullptr);
    std::vector<TLATaskReport> reports = recorder->reports();
    ASSERT_GE(reports.size(), 4u);  // 45 entries: three batches at least, and the end
    std::multiset<std::string> names;
    for (size_t i = 0; i < reports.size(); ++i) {
        const TLATaskReport& r = reports[i];
        EXPECT_EQ(r.number("status"), 0);
        EXPECT_EQ(r.number("seq"), static_cast<int64_t>(i));
        EXPECT_EQ(r.finished, i + 1 == reports.size());
        EXPECT_EQ(r.thread, "TLATaskAppListThread");
        ZRef<ZArray> applications = r.result->arrayForKey(ZTestString("applications").get());
        ASSERT_TRUE(applications);
        EXPECT_LE(applications->count(), TLATaskAppList::kBatchSize);
        EXPECT_EQ(applications->count() == 0, r.finished);
        for (uint64_t j = 0; j < applications->count(); ++j) {
            ZDictionary* entry = ZConformsTo<ZDictionary>(applications->objectAtIndex(j).get());
            names.insert(ZTestText(entry->stringForKey(ZTestString("name").get())));
            EXPECT_TRUE(ZConformsTo<ZData>(entry->objectForKey(ZTestString("icon").get()).get()));
        }
    }
    EXPECT_EQ(names, std::multiset<std::string>(expected.begin(), expected.end()));
}

// The icon is the entry's Icon from the theme of the data folders, as a PNG;
// an entry without one still gets an icon, another image.
TEST_F(TLATaskAppListTest, IconsComeThroughTheIconExtractor) {
    ASSERT_EQ(mkdir((m_root / "system/icons").c_str(), 0755), 0);
    const std::string icon = m_root / "system/icons/red.png";
    ZPeerOutput made = ZRunPeerCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                       "Image.new('RGBA', (48, 48), (255, 0, 0, 255)).save(sys.argv[1])\" " + icon +
                                       " 2>&1");
    ASSERT_TRUE(made.ok) << made.text;
    write("system/applications/red.desktop", application("Red", "true", "Icon=" + icon + "\n"));
    write("system/applications/plain.desktop", application("Plain", "true"));
    ZRef<ZFileIconExtractor> icons = ZFileIconExtractor::create();
    ASSERT_TRUE(icons);

    auto pixel = [&](const char* file) {
        ZRef<ZMutableDictionary> entry = TLATaskAppList::entryForFile(m_root / file, icons.get());
        EXPECT_TRUE(entry) << file;
        ZData* png = entry ? ZConformsTo<ZData>(entry->objectForKey(ZTestString("icon").get()).get()) : nullptr;
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        if (!png || ZImageDecoder::decodeData(png, bitmap.get()).failed())
            return std::vector<int>{};
        const uint8_t* p = bitmap->rowAddress(24) + 4 * 24;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel("system/applications/red.desktop"), (std::vector<int>{255, 0, 0, 255}));
    std::vector<int> plain = pixel("system/applications/plain.desktop");
    EXPECT_FALSE(plain.empty());
    EXPECT_NE(plain, (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(TLATaskAppListTest, NoFoldersGiveOnlyTheFinalResult) {
    ZScopedEnvironment home("XDG_DATA_HOME", "/nonexistent-telvane");
    ZScopedEnvironment dirs("XDG_DATA_DIRS", "/nonexistent-telvane");
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    TLATaskReport report = recorder->run(task().get(), nullptr);
    ASSERT_EQ(recorder->reports().size(), 1u);
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(report.number("seq"), 0);
    EXPECT_EQ(report.result->arrayForKey(ZTestString("applications").get())->count(), 0u);
}

// A second start is refused; a cancel ends the worker without a final result.
TEST_F(TLATaskAppListTest, StartsOnceAndEndsSilentlyWhenCancelled) {
    for (int i = 0; i < 600; ++i)
        write("system/applications/app" + std::to_string(i) + ".desktop", application("App", "true"));
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    ZRef<TLATask> list = task();
    recorder->start(list.get(), nullptr);
    list->startWithParams(nullptr, TLATask::kStartTimeout);
    EXPECT_EQ(m_capture.count("started already."), 1u);
    ASSERT_TRUE(recorder->waitForCount(1));
    list->cancel();
    ASSERT_TRUE(m_capture.waitFor("thread finished."));
    for (const TLATaskReport& r : recorder->reports())
        EXPECT_FALSE(r.finished);
}

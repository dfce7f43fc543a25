#include "Agent/Tasks/TLATaskScreenshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Agent/RPC/TLAgentRPCPythonService.h"
#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "PlatformBackends/ArborMedia/Displays/ZXrandrPeer.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZX11TestPattern.h"
#include "Support/ZXvfbServer.h"

namespace {

// Writes a fixed number of bytes (0, 1, 2, ... mod 251) for any bitmap; when
// it holds, it waits in encode until released, so that a test can cancel
// the task while the capture runs.
class SizedEncoder : public ZImageEncoder {
public:
    static ZRef<SizedEncoder> make(size_t size, bool holds = false) {
        ZRef<SizedEncoder> encoder(new SizedEncoder);
        encoder->m_size = size;
        encoder->m_holds = holds;
        return encoder;
    }
    ZResult encode(ZBitmap*, ZMutableData* output) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_isEncoding = true;
        m_changed.notify_all();
        if (m_holds && !m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_isReleased; }))
            return kZErrFail;
        if (output->setLength(m_size).failed())
            return kZErrFail;
        auto* bytes = static_cast<uint8_t*>(output->mutableBytes());
        for (size_t i = 0; i < m_size; ++i)
            bytes[i] = static_cast<uint8_t>(i % 251);
        return kZOK;
    }
    bool acceptsType(ZImageType) const override { return true; }
    ZResult setType(ZImageType) override { return kZOK; }

    bool waitUntilEncoding() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_isEncoding; });
    }
    void finishEncoding() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isReleased = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;  // guards the flags
    std::condition_variable m_changed;
    size_t m_size = 0;
    bool m_holds = false;
    bool m_isEncoding = false;
    bool m_isReleased = false;
};

struct Layout {
    int64_t x = 0, y = 0;
    uint32_t id = 0;
    friend bool operator==(const Layout&, const Layout&) = default;
};

std::vector<Layout> layoutOf(const TLATaskReport& report) {
    std::vector<Layout> layout;
    ZRef<ZArray> entries = report.result ? report.result->arrayForKey(ZTestString("displayConfig").get()) : nullptr;
    for (uint64_t i = 0; entries && i < entries->count(); ++i) {
        auto* entry = ZConformsTo<ZDictionary>(entries->objectAtIndexUnretained(i));
        layout.push_back({entry->longLongForKey(ZTestString("x").get()), entry->longLongForKey(ZTestString("y").get()),
                          static_cast<uint32_t>(entry->longLongForKey(ZTestString("id").get()))});
    }
    return layout;
}

ZRef<ZData> chunkOf(const TLATaskReport& report) {
    return report.result ? report.result->objectForKeyOfClass<ZData>(ZTestString("screenshotData").get()) : nullptr;
}

class TLATaskScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
    }
    void TearDown() override { ZDebugSetLevel(m_level); }

    // Runs a screenshot task with the parameters (and the encoder, when
    // given) to its finished report; every report comes back.
    std::vector<TLATaskReport> run(ZDictionary* params, ZImageEncoder* encoder = nullptr) {
        ZRef<TLATask> task = TLATask::taskForTag(ZTestString("screenshot").get());
        EXPECT_TRUE(task);
        if (!task)
            return {};
        if (encoder)
            ZConformsTo<TLATaskScreenshot>(task)->useEncoder(ZRef<ZImageEncoder>(encoder));
        ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
        (void)recorder->run(task.get(), params);
        return recorder->reports();
    }

    // Checks the chunk rules and answers the joined image: seqs 0, 1, ...,
    // status 0, full chunks then one shorter finished one, each with the
    // layout.
    std::string joined(const std::vector<TLATaskReport>& reports, const std::vector<Layout>& layout) {
        std::string image;
        for (size_t i = 0; i < reports.size(); ++i) {
            SCOPED_TRACE(i);
            const TLATaskReport& report = reports[i];
            const bool isLast = i + 1 == reports.size();
            EXPECT_EQ(report.finished, isLast);
            EXPECT_EQ(report.number("status"), 0);
            EXPECT_EQ(report.number("seq"), static_cast<int64_t>(i));
            EXPECT_EQ(report.thread, "TLATaskScreenshot");
            EXPECT_EQ(layoutOf(report), layout);
            ZRef<ZData> chunk = chunkOf(report);
            EXPECT_TRUE(chunk);
            if (!chunk)
                continue;
            if (isLast)
                EXPECT_LT(chunk->length(), TLATaskScreenshot::kChunkBytes);
            else
                EXPECT_EQ(chunk->length(), TLATaskScreenshot::kChunkBytes);
            image.append(static_cast<const char*>(chunk->bytes()), chunk->length());
        }
        return image;
    }

    ZDebugCapture m_capture;
    int32_t m_level = 0;
};

// What Pillow reads in the image: "FORMAT WIDTHxHEIGHT".
std::string pillowSays(const std::string& image) {
    ZTemporaryDirectory directory;
    if (!ZWriteFile(directory / "image", image))
        return "cannot write";
    ZPeerOutput output = ZRunPeerCommand(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); i.load(); "
        "print(i.format, '%dx%d' % i.size)\" " + (directory / "image") + " 2>&1");
    std::string text = output.text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

TEST_F(TLATaskScreenshotTest, TagAndSessionAgent) {
    ZRef<TLATask> task = TLATask::taskForTag(ZTestString("screenshot").get());
    ASSERT_TRUE(task);
    EXPECT_TRUE(ZConformsTo<TLATaskScreenshot>(task));
    EXPECT_TRUE(task->wantsSessionAgent(nullptr));
}

// Each display by its current mode's physical size; a display whose current
// mode is not among its modes is listed as 0 x 0, and the log says so.
TEST_F(TLATaskScreenshotTest, LayoutOfAConfiguration) {
    const auto mode = [](uint32_t id, int64_t width, int64_t height) {
        return TLDisplayMode::modeWithId(id, ZMakeIntSize(width, height), ZMakeIntSize(width / 2, height / 2), 60.0,
                                         32, 2.0, /*isInterlaced=*/false);
    };
    std::vector<TLMonitorDescription> monitors(3);
    monitors[0] = {7, ZMakeIntRect(0, 0, 2560, 1440), {mode(1, 1280, 720), mode(2, 2560, 1440)}, 2};
    monitors[1] = {9, ZMakeIntRect(2560, 0, 800, 600), {mode(4, 800, 600)}, 5};
    monitors[2] = {11, ZMakeIntRect(0, 1440, 640, 480), {}, kTLNoCurrentMode};
    ZRef<TLDisplayConfig> config = TLDisplayConfig::config();
    config->fillWithMonitors(monitors);
    TLATaskReport report;
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    ASSERT_TRUE(result->setObjectForKey(TLATaskScreenshot::layoutOfConfig(config.get()).get(),
                                        ZTestString("displayConfig").get())
                    .ok());
    report.result = result;
    EXPECT_EQ(layoutOf(report), (std::vector<Layout>{{2560, 1440, 7}, {0, 0, 9}, {640, 480, 11}}));
    EXPECT_EQ(m_capture.count("display 9 has no current mode; listed as 0 x 0."), 1u);
    EXPECT_EQ(TLATaskScreenshot::layoutOfConfig(nullptr)->count(), 0u);
}

// The image in chunks that Pillow reads at the display's size, in the format
// asked for, with the layout xrandr lists; the main display unless the first
// display id names another; an unknown id fails with the layout.
TEST_F(TLATaskScreenshotTest, ChunksJoinIntoTheDisplaysImage) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    // The pattern gives the encoders something to encode; a second monitor
    // inside the screen.
    ASSERT_TRUE(ZX11PaintPattern(server.name()));
    ASSERT_TRUE(ZRunXrandr(server.name(), "--setmonitor right 640/170x480/127+1000+100 none"));

    std::vector<TLATaskReport> first = run(nullptr);
    ASSERT_FALSE(first.empty());
    const std::vector<Layout> layout = layoutOf(first[0]);
    const std::vector<ZXrandrMonitor> monitors = ZXrandrMonitors(server.name());
    ASSERT_EQ(layout.size(), monitors.size());
    ASSERT_EQ(layout.size(), 2u);
    for (size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(layout[i].x, monitors[i].width) << monitors[i].name;
        EXPECT_EQ(layout[i].y, monitors[i].height) << monitors[i].name;
        EXPECT_NE(layout[i].id, 0u);
    }
    EXPECT_EQ(pillowSays(joined(first, layout)), "PNG 1920x1080");

    const uint32_t right = monitors[1].name == "right" ? layout[1].id : layout[0].id;
    struct Case {
        const char* name;
        ZRef<ZMutableDictionary> params;
        std::string image;  // what Pillow reads, or "" for a failure
    } cases[] = {
        {"jpg", TLATestParams({{"format", TLATestText("jpg")}, {"quality", ZRef<ZObject>(ZNumber::numberWithDouble(0.5).get())}}),
         "JPEG 1920x1080"},
        {"JPG is PNG", TLATestParams({{"format", TLATestText("JPG")}}), "PNG 1920x1080"},
        {"empty ids", TLATestParams({{"displayIDs", ZRef<ZObject>(ZMutableArray::array().get())}}), "PNG 1920x1080"},
        {"id not a number",
         TLATestParams({{"displayIDs", ZRef<ZObject>(ZArray::arrayWithObject(ZTestString("7").get()).get())}}),
         "PNG 1920x1080"},
        {"second display",
         TLATestParams({{"format", TLATestText("jpg")},
                        {"displayIDs", ZRef<ZObject>(ZArray::arrayWithObject(ZNumber::numberWithUnsignedInt(right).get()).get())}}),
         "JPEG 640x480"},
        {"unknown id",
         TLATestParams({{"displayIDs", ZRef<ZObject>(ZArray::arrayWithObject(ZNumber::numberWithInt(999999).get()).get())}}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TLATaskReport> reports = run(c.params.get());
        ASSERT_FALSE(reports.empty());
        if (c.image.empty()) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(reports[0].finished);
            EXPECT_EQ(reports[0].number("status"), -1);
            EXPECT_FALSE(reports[0].has("screenshotData"));
            EXPECT_FALSE(reports[0].has("seq"));
            EXPECT_EQ(layoutOf(reports[0]), layout);
        } else {
            EXPECT_EQ(pillowSays(joined(reports, layout)), c.image);
        }
    }
}

// Images at and around the chunk size: a full chunk is followed by an empty
// finished one, one byte more by a one-byte finished chunk.
TEST_F(TLATaskScreenshotTest, ChunkBoundaries) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "64x48x24");
    server.exportDisplay();
    const std::vector<Layout> layout = layoutOf(run(nullptr, SizedEncoder::make(1).get()).at(0));
    const size_t chunk = TLATaskScreenshot::kChunkBytes;
    struct Case {
        size_t size;
        std::vector<size_t> chunks;
    } cases[] = {
        {0, {0}},
        {1, {1}},
        {chunk - 1, {chunk - 1}},
        {chunk, {chunk, 0}},
        {chunk + 1, {chunk, 1}},
        {2 * chunk + 5, {chunk, chunk, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ZRef<SizedEncoder> encoder = SizedEncoder::make(c.size);
        std::vector<TLATaskReport> reports = run(nullptr, encoder.get());
        std::vector<size_t> sizes;
        for (const TLATaskReport& report : reports)
            sizes.push_back(chunkOf(report) ? chunkOf(report)->length() : SIZE_MAX);
        EXPECT_EQ(sizes, c.chunks);
        // The same check as above (seqs, flags), and the bytes in order.
        const std::string image = joined(reports, layout);
        ASSERT_EQ(image.size(), c.size);
        for (size_t i = 0; i < image.size(); i += 4099)
            ASSERT_EQ(static_cast<uint8_t>(image[i]), i % 251) << i;
    }
}

// A task cancelled while the capture runs reports nothing.
TEST_F(TLATaskScreenshotTest, CancelledDuringTheCaptureReportsNothing) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "64x48x24");
    server.exportDisplay();
    ZRef<TLATask> task = TLATask::taskForTag(ZTestString("screenshot").get());
    ASSERT_TRUE(task);
    ZRef<SizedEncoder> encoder = SizedEncoder::make(10, /*holds=*/true);
    ZConformsTo<TLATaskScreenshot>(task)->useEncoder(encoder);
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    recorder->start(task.get(), nullptr);
    ASSERT_TRUE(encoder->waitUntilEncoding());
    task->cancel();
    encoder->finishEncoding();
    EXPECT_TRUE(m_capture.waitFor("task cancelled"));
    EXPECT_TRUE(recorder->reports().empty());
}

// Through the agent's link to a Python service: "executeTask" starts the
// task, every chunk comes back as "taskResults", and the service's Pillow
// reads the joined chunks at the screen's size.
TEST_F(TLATaskScreenshotTest, ThroughTheAgentsLinkToAPythonService) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ASSERT_TRUE(ZX11PaintPattern(server.name()));
    ZRegistryTestRoots roots;
    PythonService service(R"PY(
import io
from PIL import Image
recv(c)
send(c, {'msg': 'updateState', 'connectionState': 2, 'agentSettings': {}})
for fmt in ('png', 'jpg', 'JPG'):
    send(c, {'msg': 'executeTask', 'params': {'action': 'screenshot', 'token': fmt, 'format': fmt, 'quality': 0.9}})
    results = []
    while not results or not results[-1].get('finished'):
        m = recv(c)
        if m['msg'] == 'taskResults':
            results.append(m['results'])
    image = Image.open(io.BytesIO(b''.join(r['screenshotData'] for r in results)))
    image.load()
    print(fmt, image.format, image.size, [r['seq'] for r in results] == list(range(len(results))),
          all(r['status'] == 0 and r['action'] == 'screenshot' and r['token'] == fmt for r in results),
          [(d['x'], d['y']) for d in results[0]['displayConfig']])
send(c, {'msg': 'shutdown'})
)PY");
    ASSERT_GT(service.port(), 0);
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ASSERT_TRUE(registry
                    ->setValueAtPath(ZNumber::numberWithInt(service.port()).get(),
                                     ZTestString("HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort").get())
                    .ok());
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ASSERT_TRUE(loop);
    std::thread home([loop] { (void)loop->run(); });  // ends when stopped
    ZRef<TLAgentRPCClient> client = TLAgentRPCClient::create(
        TLAgentDaemonEndpointRegistry::create().get(), ZTestString("ip://127.0.0.1:40000").get(),
        /*isManagedLaunch=*/true, ZTestString("task").get(), /*isElevated=*/false, loop.get());
    client->startSession();
    const std::string output = service.finish();  // the service ends by itself, within its time-out
    client->stopSession();
    loop->stop();
    home.join();
    EXPECT_EQ(output,
              "png PNG (1920, 1080) True True [(1920, 1080)]\n"
              "jpg JPEG (1920, 1080) True True [(1920, 1080)]\n"
              "JPG PNG (1920, 1080) True True [(1920, 1080)]\n");
}

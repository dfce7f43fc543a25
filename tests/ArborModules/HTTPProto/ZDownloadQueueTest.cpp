#include "ArborModules/HTTPProto/ZDownloadQueue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborModules/HTTPProto/MDownloadQueueDelegate.h"
#include "ArborModules/HTTPProto/ZDownloadQueueItem.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

class Delegate : public ZObject, public MDownloadQueueDelegate {
    Z_DECLARE_CLASS();

public:
    static ZRef<Delegate> create() { return ZRef<Delegate>(new Delegate); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Delegate, ZObject, MDownloadQueueDelegate>(this, name);
    }
    void downloadQueueDidReceiveData(ZDownloadQueue* queue, ZDownloadQueueItem* item) override {
        received[str(item->source())] = item->received();
        if (onData)
            onData(queue);
    }
    void downloadQueueDidFinish(ZDownloadQueue* queue, ZDownloadQueueItem* item) override {
        ends.push_back("finish " + name(item) + " pending " + std::to_string(queue->pendingCount()));
    }
    void downloadQueueDidFail(ZDownloadQueue*, ZDownloadQueueItem* item, ZResult code) override {
        ends.push_back("fail " + name(item) + " " + std::to_string(code.code()));
    }
    static std::string name(ZDownloadQueueItem* item) {
        const std::string s = str(item->source());
        return s.substr(s.rfind('/') + 1);
    }
    std::vector<std::string> ends;
    std::map<std::string, uint64_t> received;
    std::function<void(ZDownloadQueue*)> onData;  // called after each stored piece

private:
    Delegate() = default;
    ~Delegate() override = default;
};
Z_DEFINE_CLASS_NAME(Delegate);

bool drainUntil(const std::function<bool()>& condition) {
    return runUntil(ZRunLoop::mainRunLoop().get(), condition, std::chrono::seconds(30));
}

class ZDownloadQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new NginxServer; }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!s_server->isRunning)
            GTEST_SKIP() << "nginx did not start";
    }
    std::vector<std::string> filesIn(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static NginxServer* s_server;
    ZTemporaryDirectory m_downloads;
};
NginxServer* ZDownloadQueueTest::s_server = nullptr;

TEST_F(ZDownloadQueueTest, ItemsRunInOrderToMemoryAndFiles) {
    const std::string big(150000, 'b');
    s_server->writeFile("files/one.bin", big);
    s_server->writeFile("files/small.txt", "small");
    ZRef<ZDownloadQueue> queue = ZDownloadQueue::init();
    ZRef<Delegate> delegate = Delegate::create();
    const std::string target = m_downloads.path() + "/one.bin";
    ZRef<ZDownloadQueueItem> file =
        ZDownloadQueueItem::initWithDestination(Z(s_server->https("/files/one.bin")).get(), Z(target).get(), nullptr);
    ZRef<ZDownloadQueueItem> memory = ZDownloadQueueItem::init(Z(s_server->http("/redirect")).get(), nullptr);
    ZRef<ZDownloadQueueItem> missing = ZDownloadQueueItem::init(Z(s_server->http("/files/missing")).get(), nullptr);
    ZRef<ZDownloadQueueItem> notURL = ZDownloadQueueItem::init(Z("not a url").get(), nullptr);
    ZRef<ZDownloadQueueItem> last = ZDownloadQueueItem::init(Z(s_server->http("/files/small.txt")).get(), nullptr);
    EXPECT_EQ(-1, memory->contentLength());
    for (ZDownloadQueueItem* item : {file.get(), memory.get(), missing.get(), notURL.get(), last.get()})
        queue->addItem(item, delegate.get());
    ASSERT_TRUE(drainUntil([&] { return delegate->ends.size() == 5; }));
    EXPECT_EQ((std::vector<std::string>{"finish one.bin pending 4", "finish redirect pending 3",
                                        "fail missing -600", "fail not a url -600", "finish small.txt pending 0"}),
              delegate->ends);
    EXPECT_FALSE(queue->isBusy());
    EXPECT_EQ(big, ZOpenSSLTest::readFile(target));
    EXPECT_EQ(big.size(), file->received());
    EXPECT_EQ(static_cast<int64_t>(big.size()), file->contentLength());
    EXPECT_EQ("small", bytesOf(memory->data().get()));
    EXPECT_EQ(memory->data()->length(), memory->received());
    EXPECT_EQ(5u, delegate->received[s_server->http("/redirect")]);
    // Only the finished file is there: no temporary file is left.
    EXPECT_EQ((std::vector<std::string>{"one.bin"}), filesIn(m_downloads.path()));
}

TEST_F(ZDownloadQueueTest, FailuresAndCancellationLeaveNoFiles) {
    s_server->writeFile("files/two.bin", std::string(300000, 't'));
    ZRef<Delegate> delegate = Delegate::create();
    // A destination whose folder does not exist cannot be written.
    {
        ZRef<ZDownloadQueue> queue = ZDownloadQueue::init();
        ZRef<ZDownloadQueueItem> item = ZDownloadQueueItem::initWithDestination(
            Z(s_server->http("/files/two.bin")).get(), Z(m_downloads.path() + "/no/such/two.bin").get(), nullptr);
        queue->addItem(item.get(), delegate.get());
        ASSERT_TRUE(drainUntil([&] { return delegate->ends.size() == 1; }));
        EXPECT_EQ("fail two.bin -500", delegate->ends[0]);
    }
    // A link in the destination's place is replaced, never written through.
    const std::string outside = m_downloads.path() + "/outside";
    {
        std::ofstream(outside) << "keep";
        ASSERT_EQ(0, ::symlink(outside.c_str(), (m_downloads.path() + "/link.bin").c_str()));
        ZRef<ZDownloadQueue> queue = ZDownloadQueue::init();
        ZRef<ZDownloadQueueItem> item = ZDownloadQueueItem::initWithDestination(
            Z(s_server->http("/files/two.bin")).get(), Z(m_downloads.path() + "/link.bin").get(), nullptr);
        queue->addItem(item.get(), delegate.get());
        ASSERT_TRUE(drainUntil([&] { return delegate->ends.size() == 2; }));
        EXPECT_EQ("finish two.bin pending 0", delegate->ends[1]);
        EXPECT_EQ("keep", ZOpenSSLTest::readFile(outside));
        struct stat st;
        ASSERT_EQ(0, ::lstat((m_downloads.path() + "/link.bin").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        ::unlink((m_downloads.path() + "/link.bin").c_str());
    }
    // cancelAll while a file download runs (its first piece is stored): no
    // file, no delegate call.
    {
        ZRef<ZDownloadQueue> queue = ZDownloadQueue::init();
        ZRef<ZDownloadQueueItem> item = ZDownloadQueueItem::initWithDestination(
            Z(s_server->http("/files/two.bin")).get(), Z(m_downloads.path() + "/three.bin").get(), nullptr);
        bool hasCancelled = false;
        delegate->onData = [&](ZDownloadQueue* q) {
            if (!hasCancelled) {
                hasCancelled = true;
                EXPECT_FALSE(item->temporaryPath().empty());
                q->cancelAll();
            }
        };
        queue->addItem(item.get(), delegate.get());
        ASSERT_TRUE(drainUntil([&] { return hasCancelled; }));
        EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.2).ok());
        EXPECT_FALSE(queue->isBusy());
        EXPECT_EQ(2u, delegate->ends.size());
        EXPECT_EQ((std::vector<std::string>{"outside"}), filesIn(m_downloads.path()));
    }
}

}  // namespace

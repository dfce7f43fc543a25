#include "Shared/Tasks/TLATaskUpdateAgent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/Chat/TLChatTestSupport.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZStaticHTTPServer.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

// The installer the server serves: at /setup.exe with Content-Length, at
// /nolength.exe without, at /moved.exe through a redirect to /setup.exe; an
// empty one at /empty.exe, and a 404 for anything else.
struct InstallerFolder {
    ZTemporaryDirectory folder;
    InstallerFolder() {
        std::string body;
        for (int i = 0; i < 400; ++i)
            for (int b = 0; b < 256; ++b)
                body.push_back(static_cast<char>(b));
        std::ofstream(folder.path() + "/setup.exe", std::ios::binary) << body;
        std::ofstream(folder.path() + "/nolength.exe", std::ios::binary) << body;
        std::ofstream(folder.path() + "/empty.exe", std::ios::binary);
    }
};

ZStaticHTTPServer::Options installerServerOptions() {
    ZStaticHTTPServer::Options options;
    options.redirects["/moved.exe"] = "/setup.exe";
    options.unsizedPaths = {"/nolength.exe"};
    return options;
}

// The platform part: records what it is asked to run.
class TestUpdateTask : public TLATaskUpdateAgent {
public:
    static ZRef<TestUpdateTask> make() { return ZMakeRef(new TestUpdateTask); }
    std::string ran;  // the installer path, once run
    std::string installer;  // its bytes, read while it "runs"
    int stops = 0;

protected:
    ZRef<ZString> defaultInstallerURL() override { return ZString::constant("not a url"); }
    ZRef<ZString> defaultLogPath() override { return ZString::constant("/nonexistent/install.log"); }
    void runInstaller(const ZString* path) override {
        std::lock_guard<std::mutex> guard(m_runLock);
        ran = ZTestText(path);
        std::ifstream file(ran, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        installer = bytes.str();
    }
    void stopInstaller() override { ++stops; }

public:
    std::string ranPath() {
        std::lock_guard<std::mutex> guard(m_runLock);
        return ran;
    }

private:
    std::mutex m_runLock;  // the installer thread writes ran and installer
};

class Reports : public ZObject {
public:
    static ZRef<Reports> make() { return ZMakeRef(new Reports); }
    void note(TLATask*, ZDictionary* result, bool finished) {
        std::lock_guard<std::mutex> guard(m_lock);
        entries.push_back({ZRef<ZDictionary>(result), finished});
    }
    struct Entry {
        ZRef<ZDictionary> result;
        bool finished;
    };
    std::vector<Entry> snapshot() {
        std::lock_guard<std::mutex> guard(m_lock);
        return entries;
    }
    bool hasFinished() {
        std::lock_guard<std::mutex> guard(m_lock);
        return !entries.empty() && entries.back().finished;
    }

private:
    std::mutex m_lock;  // guards entries
    std::vector<Entry> entries;
};

int64_t number(ZDictionary* d, const char* key) {
    ZRef<ZNumber> n = d->objectForKeyOfClass<ZNumber>(ZString::constant(key).get());
    return n ? n->longLongValue() : -999;
}

std::string line(ZDictionary* d) {
    ZRef<ZDictionary> lines = d->objectForKeyOfClass<ZDictionary>(ZString::constant("log_lines").get());
    return lines ? ZTestText(lines->objectForKeyOfClass<ZString>(ZString::constant("__internal__").get())) : "";
}

bool has(ZDictionary* d, const char* key) { return d->objectForKey(ZString::constant(key).get()) != nullptr; }

class TLATaskUpdateAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(server.port(), 0) << "the Python server did not start";
        m_mainThreadRoute = ZSetPerformOnMainThreadOverride(nullptr);
        m_afterDelayRoute = ZSetPerformAfterDelayOverride(nullptr);
        store = ZAppSettings::sharedSettings();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->loadFromPath(ZTestString(folder.path() + "/appsettings.plist").get()).ok());
        TLATaskUpdateAgent::clearPostMortem();
    }
    void TearDown() override {
        ZSetPerformOnMainThreadOverride(m_mainThreadRoute);
        ZSetPerformAfterDelayOverride(m_afterDelayRoute);
    }
    // Starts a task for the URL and runs the main loop until it finishes or
    // its installer has run.
    ZRef<TestUpdateTask> run(const std::string& url, ZRef<Reports>& reports,
                             const std::function<void()>& onLoop = nullptr) {
        ZRef<TestUpdateTask> task = TestUpdateTask::make();
        task->setClock(clock.get());
        reports = Reports::make();
        task->progressObservers.add(ZSelector::createWithMethod(reports.get(), &Reports::note));
        task->setToken(ZTestString("tok-1").get(), false);
        ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
        EXPECT_TRUE(params->setObjectForKey(ZTestString(url).get(), ZString::constant("installer_url").get()).ok());
        EXPECT_TRUE(params
                        ->setObjectForKey(ZTestString(folder.path() + "/install.log").get(),
                                          ZString::constant("log_path").get())
                        .ok());
        task->startWithParams(params.get(), 10);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!reports->hasFinished() && task->ranPath().empty() && std::chrono::steady_clock::now() < deadline) {
            EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.02).ok());
            if (onLoop)
                onLoop();
        }
        return task;
    }

    InstallerFolder served;
    ZStaticHTTPServer server{served.folder.path(), installerServerOptions()};
    ZTemporaryDirectory folder;
    ZRef<ZAppSettings> store;
    ZRef<TLChatTestSupport::ManualClock> clock = TLChatTestSupport::ManualClock::make();

private:
    ZPerformOnMainThreadOverride m_mainThreadRoute = nullptr;
    ZPerformAfterDelayOverride m_afterDelayRoute = nullptr;
};

TEST_F(TLATaskUpdateAgentTest, DownloadsWritesPrivatelyAndRecordsThePostMortem) {
    struct Case {
        const char* path;
        bool hasLength;
        const char* name;  // the file's: the asked URL's last plain name
    };
    for (const Case& c : {Case{"setup.exe?build=12600&x=/../../y", true, "setup.exe"},
                          Case{"moved.exe", true, "moved.exe"}, Case{"nolength.exe", false, "nolength.exe"}}) {
        SCOPED_TRACE(c.path);
        ZRef<Reports> reports;
        ZRef<TestUpdateTask> task = run(server.url(c.path), reports, [&] { clock->advance(1.0); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (task->ranPath().empty() && std::chrono::steady_clock::now() < deadline)
            EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.02).ok());
        const std::string path = task->ranPath();
        ASSERT_FALSE(path.empty());
        std::string expected;
        for (int i = 0; i < 400; ++i)
            for (int b = 0; b < 256; ++b)
                expected.push_back(static_cast<char>(b));
        EXPECT_EQ(task->installer, expected);
        // A plain name from the URL's path, in a new folder only we may enter.
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(name, c.name);
        struct stat info;
        ASSERT_EQ(lstat(path.substr(0, path.rfind('/')).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        const std::vector<Reports::Entry> entries = reports->snapshot();
        ASSERT_GE(entries.size(), 4u);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(number(entries[i].result.get(), "seq"), static_cast<int64_t>(i));
            EXPECT_EQ(number(entries[i].result.get(), "status"), 0);
            EXPECT_FALSE(entries[i].finished);
            EXPECT_EQ(has(entries[i].result.get(), "bytes_to_download"), c.hasLength && i > 0 &&
                                                                             number(entries[i].result.get(), "state") == 0 &&
                                                                             line(entries[i].result.get()).rfind("saving", 0) != 0);
        }
        EXPECT_EQ(line(entries[0].result.get()), "downloading installer from [" + server.url(c.path) + "]");
        EXPECT_EQ(line(entries[1].result.get()),
                  c.hasLength ? "got HTTP 200 response\n[102400] bytes to download" : "got HTTP 200 response");
        EXPECT_EQ(line(entries.back().result.get()), "launching installer.");
        EXPECT_EQ(number(entries.back().result.get(), "state"), 1);

        // The record holds the token, the log path and the next number.
        EXPECT_EQ(ZTestText(TLATaskUpdateAgent::savedToken()), "tok-1");
        EXPECT_EQ(TLATaskUpdateAgent::savedSeq(), entries.size());
        TLATaskUpdateAgent::clearPostMortem();
        EXPECT_FALSE(TLATaskUpdateAgent::savedToken());
        EXPECT_EQ(TLATaskUpdateAgent::savedSeq(), 0u);
    }
}

TEST_F(TLATaskUpdateAgentTest, FailuresEndTheTask) {
    struct Case {
        std::string url;
        int32_t status;
        std::string line;
    };
    const Case cases[] = {
        {server.url("missing.exe"), 0, "download error: HTTP status [404]"},
        {server.url("empty.exe"), -1, "download error: empty data"},
        {"", 0, "invalid URL"},  // the platform default, which does not parse
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ZRef<Reports> reports;
        ZRef<TestUpdateTask> task = run(c.url, reports);
        ASSERT_TRUE(reports->hasFinished());
        ZDictionary* last = reports->snapshot().back().result.get();
        EXPECT_EQ(number(last, "state"), 3);
        EXPECT_EQ(number(last, "status"), c.status);
        EXPECT_EQ(line(last), c.line);
        EXPECT_TRUE(task->ranPath().empty());
        EXPECT_FALSE(TLATaskUpdateAgent::savedToken());
    }
}

TEST_F(TLATaskUpdateAgentTest, NothingIsReportedAfterCancel) {
    ZRef<Reports> reports;
    ZRef<TestUpdateTask> task = TestUpdateTask::make();
    task->setClock(clock.get());
    reports = Reports::make();
    task->progressObservers.add(ZSelector::createWithMethod(reports.get(), &Reports::note));
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    ASSERT_TRUE(
        params->setObjectForKey(ZTestString(server.url("setup.exe")).get(), ZString::constant("installer_url").get())
            .ok());
    task->startWithParams(params.get(), 10);
    const size_t before = reports->snapshot().size();
    task->cancel();
    EXPECT_EQ(task->stops, 1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.02).ok());
        clock->advance(1.0);
    }
    EXPECT_EQ(reports->snapshot().size(), before);
    EXPECT_TRUE(task->ranPath().empty());
}

TEST_F(TLATaskUpdateAgentTest, PostMortemResultReadsTheInstallLog) {
    // The log as the installer writes it: UTF-16LE.
    const std::string log = folder.path() + "/install.log";
    ASSERT_TRUE(ZRunPeerCommand("printf 'Installed 1.6.0 \\xe2\\x9c\\x93\\nDone\\n' | iconv -f UTF-8 -t UTF-16LE > '" +
                                log + "'").ok);
    const ZPeerOutput decoded = ZRunPeerCommand("iconv -f UTF-16LE -t UTF-8 '" + log + "'");
    ASSERT_TRUE(decoded.ok);
    struct Case {
        const char* logPath;  // null: none stored
        bool hasLines;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"/nonexistent/install.log", false}, Case{"", true}}) {
        const std::string path = c.logPath && *c.logPath == '\0' ? log : (c.logPath ? c.logPath : "");
        store->setOrRemoveObjectForKey(c.logPath ? ZTestString(path).get() : nullptr,
                                       ZString::constant("updateAgentTaskLogPath").get());
        ZRef<ZMutableDictionary> result = TLATaskUpdateAgent::postMortemResult();
        ASSERT_TRUE(result);
        EXPECT_EQ(number(result.get(), "status"), 0);
        EXPECT_EQ(number(result.get(), "state"), 2);
        ZRef<ZDictionary> lines = result->objectForKeyOfClass<ZDictionary>(ZString::constant("log_lines").get());
        EXPECT_EQ(lines != nullptr, c.hasLines) << path;
        if (lines) {
            EXPECT_EQ(ZTestText(lines->objectForKeyOfClass<ZString>(ZString::constant("__external__").get())),
                      decoded.text);
        }
    }
    // The record survives a reload of the store.
    store->setObjectForKey(ZTestString("tok-9").get(), ZString::constant("updateAgentTaskToken").get());
    store->setObjectForKey(ZNumber::numberWithUnsignedLongLong(7).get(), ZString::constant("updateAgentTaskSeq").get());
    ASSERT_TRUE(store->synchronize().ok());
    ASSERT_TRUE(store->loadFromPath(ZTestString(folder.path() + "/appsettings.plist").get()).ok());
    EXPECT_EQ(ZTestText(TLATaskUpdateAgent::savedToken()), "tok-9");
    EXPECT_EQ(TLATaskUpdateAgent::savedSeq(), 7u);
}

TEST(TLATaskUpdateAgentRegistration, TheAgentHasNoUpdateTask) {
    // No program registers the task: the tag is unknown (answered with -5).
    EXPECT_FALSE(TLATask::taskForTag(ZString::constant("updateAgent").get()));
}

}  // namespace

#include "Shared/Update/ZUpdater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/Chat/TLChatTestSupport.h"
#include "Shared/Update/ZUpdaterUIController.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZStaticHTTPServer.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr int32_t kBuild = 12569;

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// Runs the main run loop until the condition holds or 20 s pass.
bool runUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.02).ok());
    }
    return true;
}

// The static server over the suite's folder, with its request log.
struct FolderServer : ZStaticHTTPServer {
    std::string logPath;
    FolderServer(const std::string& folder, const std::string& log)
        : ZStaticHTTPServer(folder, Options{log, {}, {}}), logPath(log) {}
    std::string requests() const { return readAll(logPath); }
};

// Records every call as one line.
class RecordingController : public ZObject, public ZUpdaterUIController {
public:
    static constexpr char kClassName[] = "RecordingController";
    static ZRef<RecordingController> make() { return ZMakeRef(new RecordingController); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<RecordingController, ZObject, ZUpdaterUIController>(this, name);
    }
    ZClassName className() const override { return "RecordingController"; }
    void show() override { add("show"); }
    void close() override { add("close"); }
    void showError(int32_t code, bool canUpdateManually) override {
        add("error " + std::to_string(code) + (canUpdateManually ? " manual" : ""));
    }
    void showChecking() override { add("checking"); }
    void showUpToDate(const ZString* version) override { add("upToDate " + ZTestText(version)); }
    void showDownloading() override { add("downloading"); }
    void setDownloadProgress(uint64_t received, uint64_t expected) override {
        lastProgress = {received, expected};
        ++progressCount;
    }
    void showReadyToInstall(bool autoApply) override { add(std::string("ready") + (autoApply ? " auto" : "")); }
    void showUpdateFound(const ZString* newVersion, const ZString* currentVersion, bool hasURL) override {
        add("found " + ZTestText(newVersion) + " / " + ZTestText(currentVersion) + (hasURL ? " url" : ""));
    }
    void showUpdateAvailable(const ZString* newVersion, const ZString* currentVersion) override {
        add("available " + ZTestText(newVersion));
    }
    void setReleaseNotes(const ZString* html) override { add("notes " + ZTestText(html)); }
    void openManualDownload(const ZString* url) override { add("manual " + ZTestText(url)); }
    void setSkippedVersion(int32_t build) override { add("skip " + std::to_string(build)); }
    int32_t skippedVersion() override { return skipped; }
    void setAttachToMainWindow(bool attach) override { add(std::string("attach ") + (attach ? "1" : "0")); }

    std::string joined() const {
        std::string all;
        for (const std::string& e : events)
            all += (all.empty() ? "" : " | ") + e;
        return all;
    }
    bool has(const std::string& prefix) const {
        for (const std::string& e : events)
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    std::vector<std::string> events;
    int32_t skipped = 0;
    std::pair<uint64_t, uint64_t> lastProgress{0, 0};
    int progressCount = 0;

private:
    void add(const std::string& e) { events.push_back(e); }
};

// The updater with the test's key in place of the built-in one.
class TestUpdater : public ZUpdater {
public:
    static ZRef<TestUpdater> make(const std::string& publicKey) {
        ZRef<TestUpdater> updater = ZMakeRef(new TestUpdater);
        updater->m_publicKey = publicKey;
        return updater;
    }

protected:
    const char* publicKeyPEM() const override { return m_publicKey.c_str(); }

private:
    std::string m_publicKey;
};

// One DSA key pair (p 2048, q 160 bits) and a second one, made by openssl
// for the whole suite, with the folder the server serves.
struct Keys {
    ZTemporaryDirectory folder;
    std::string www;
    std::string key;       // private key file
    std::string otherKey;  // a key the updater does not know
    std::string publicKey;
    bool isReady = false;

    Keys() {
        const std::string d = folder.path();
        www = d + "/www";
        key = d + "/k.pem";
        otherKey = d + "/other.pem";
        mkdir(www.c_str(), 0700);
        const std::string make =
            "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:160 "
            "-out " + d + "/p.pem 2>/dev/null && openssl genpkey -paramfile " + d + "/p.pem -out " + key +
            " && openssl genpkey -paramfile " + d + "/p.pem -out " + otherKey + " && openssl pkey -in " + key +
            " -pubout";
        ZPeerOutput out = ZRunPeerCommand(make);
        publicKey = out.text;
        isReady = out.ok && publicKey.find("BEGIN PUBLIC KEY") != std::string::npos;
    }
    // base64 (wrapped at the width; 0: one line) of the signature openssl
    // makes: over the SHA-1 digest of the file, or over the file itself.
    std::string sign(const std::string& file, const std::string& keyFile, int width, bool overDigest = true) const {
        const std::string input = overDigest ? "openssl dgst -sha1 -binary " + file + " | " : "cat " + file + " | ";
        ZPeerOutput out = ZRunPeerCommand(input + "openssl dgst -sha1 -sign " + keyFile + " | base64 -w" +
                                          std::to_string(width));
        std::string text = out.text;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

Keys* s_keys = nullptr;
FolderServer* s_server = nullptr;
std::string s_installer;  // the served installer's bytes

class ZUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_keys = new Keys;
        if (!s_keys->isReady)
            return;
        std::mt19937 random(7);
        s_installer.resize(300000);
        for (char& c : s_installer)
            c = static_cast<char>(random());
        writeAll(s_keys->www + "/Setup-1.6.0.exe", s_installer);
        std::string flipped = s_installer;
        flipped[1234] ^= 0x01;
        writeAll(s_keys->www + "/flipped.exe", flipped);
        writeAll(s_keys->www + "/notes.html", "<p>Faster \xc3\xa9" "crans</p>");
        writeAll(s_keys->www + "/notes-latin1.html", "<p>\xe9</p>");
        s_server = new FolderServer(s_keys->www, s_keys->folder.path() + "/requests.log");
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
        delete s_keys;
        s_keys = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_keys->isReady) << "openssl could not make DSA keys";
        ASSERT_GT(s_server->port(), 0) << "python3 http.server did not start";
        // The server serves the whole suite: a test reads the requests made
        // since it began.
        m_requestsBefore = s_server->requests().size();
        // Main-thread work (the downloads' callbacks) runs on the main run
        // loop the test turns, not on a toolkit loop.
        m_mainThreadRoute = ZSetPerformOnMainThreadOverride(nullptr);
        m_afterDelayRoute = ZSetPerformAfterDelayOverride(nullptr);
        controller = RecordingController::make();
        clock = TLChatTestSupport::ManualClock::make();
        updater = TestUpdater::make(s_keys->publicKey);
        updater->setClock(clock.get());
        updater->setUIController(controller.get());
        updater->setApplicationName(ZTestString("Telvane Agent").get());
        updater->setApplicationVersion(ZTestString("com.quorvel.telvaneagentwin").get(), ZTestString("1.5.2").get(),
                                       kBuild);
        updater->setTemporaryFolderPath(ZTestString(downloads.path()).get());
    }
    // The server's requests since the test began.
    std::string requests() const { return s_server->requests().substr(m_requestsBefore); }
    size_t m_requestsBefore = 0;

    void TearDown() override {
        if (updater) {
            updater->cancelAllOperations();
            updater->removeAllDelegates();
        }
        ZSetPerformOnMainThreadOverride(m_mainThreadRoute);
        ZSetPerformAfterDelayOverride(m_afterDelayRoute);
    }

    // A feed whose first channel has no item and whose second has the item
    // and a later one that must never be read.
    static std::string feed(const std::string& item) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
               "<channel><title>empty</title></channel>\n"
               "<channel><title>Agent</title>\n<item>" +
               item +
               "</item>\n<item><enclosure url=\"x\" length=\"1\" sparkle:version=\"99999\" "
               "sparkle:shortVersionString=\"9.9\" sparkle:dsaSignature=\"AAAA\"/></item></channel></rss>\n";
    }
    static std::string enclosure(const std::string& attributes) { return "<enclosure " + attributes + "/>"; }
    static std::string newer(const std::string& file, const std::string& signature, const std::string& extra = "") {
        return enclosure("url=\"" + s_server->url(file) + "\" length=\"" + std::to_string(s_installer.size()) +
                         "\" sparkle:version=\"12600\" sparkle:shortVersionString=\"1.6.0\" " +
                         "sparkle:dsaSignature=\"" + signature + "\" " + extra);
    }
    std::string serveFeed(const std::string& body) {
        static int s_count = 0;
        const std::string name = "feed" + std::to_string(++s_count) + ".xml";
        writeAll(s_keys->www + "/" + name, body);
        return name;
    }
    // Checks the feed and waits until the check has come to rest.
    void check(const std::string& feedName, bool isSilent) {
        updater->setAppcastURL(ZTestString(s_server->url(feedName)).get());
        if (!controller->events.empty() && controller->events.back() == "close")
            controller->events.pop_back();  // a new feed; the tests look at what the check shows
        updater->checkForUpdates(isSilent);
        ASSERT_TRUE(runUntil([&] {
            const int32_t s = updater->state();
            if (s == ZUpdater::kFetchingFeed || s == ZUpdater::kDownloading)
                return false;
            // An offer waits for its release notes.
            return s != ZUpdater::kOffered || !waitsForNotes || controller->has("notes");
        }));
    }
    std::string goodSignature(int width = 0) const {
        return s_keys->sign(s_keys->www + "/Setup-1.6.0.exe", s_keys->key, width);
    }

    ZTemporaryDirectory downloads;
    bool waitsForNotes = true;  // an offer is at rest once its notes are shown
    ZRef<RecordingController> controller;
    ZRef<TLChatTestSupport::ManualClock> clock;
    ZRef<TestUpdater> updater;

private:
    ZPerformOnMainThreadOverride m_mainThreadRoute = nullptr;
    ZPerformAfterDelayOverride m_afterDelayRoute = nullptr;
};

TEST_F(ZUpdaterTest, FeedItemsAreEvaluated) {
    const std::string sig = "MCwCFQ";  // never checked: nothing is downloaded here
    const std::string found = "checking | found 1.6.0 (12600) / 1.5.2 (12569) url | show";
    struct Case {
        const char* name;
        std::string item;
        bool isSilent;
        int32_t skipped;
        int32_t state;
        std::string events;
    };
    const Case cases[] = {
        {"newer, no notes", newer("Setup-1.6.0.exe", sig), false, 0, ZUpdater::kOffered,
         found + " | notes No release notes available."},
        {"newer with notes", newer("Setup-1.6.0.exe", sig) +
                                 "<sparkle:releaseNotesLink>" + s_server->url("notes.html") +
                                 "</sparkle:releaseNotesLink><title>t</title>",
         false, 0, ZUpdater::kOffered, found + " | notes <p>Faster \xc3\xa9" "crans</p>"},
        {"notes not UTF-8", newer("Setup-1.6.0.exe", sig) + "<sparkle:releaseNotesLink>" +
                                s_server->url("notes-latin1.html") + "</sparkle:releaseNotesLink>",
         false, 0, ZUpdater::kOffered, found + " | notes (null)"},
        {"notes missing", newer("Setup-1.6.0.exe", sig) + "<sparkle:releaseNotesLink>" +
                              s_server->url("missing.html") + "</sparkle:releaseNotesLink>",
         false, 0, ZUpdater::kOffered, found + " | notes Release notes download failed."},
        {"same build", enclosure("sparkle:version=\"12569\" sparkle:shortVersionString=\"1.5.2\""), false, 0,
         ZUpdater::kIdle, "checking | upToDate 1.5.2 (12569)"},
        {"build with a letter", newer("Setup-1.6.0.exe", sig, "").replace(
                                    newer("Setup-1.6.0.exe", sig).find("12600"), 5, "12600x"),
         false, 0, ZUpdater::kIdle, "checking | upToDate 1.6.0 (0)"},
        {"lower build, silent", enclosure("sparkle:version=\"100\" sparkle:shortVersionString=\"1.0\""), true, 0,
         ZUpdater::kIdle, ""},
        {"newer without length",
         enclosure("url=\"" + s_server->url("Setup-1.6.0.exe") +
                   "\" sparkle:version=\"12600\" sparkle:shortVersionString=\"1.6.0\" sparkle:dsaSignature=\"x\""),
         false, 0, ZUpdater::kIdle, "checking | error 2003 | show"},
        {"newer with length 0",
         enclosure("url=\"u\" length=\"0\" sparkle:version=\"12600\" sparkle:shortVersionString=\"1.6.0\" "
                   "sparkle:dsaSignature=\"x\""),
         false, 0, ZUpdater::kIdle, "checking | error 2003 | show"},
        {"newer without signature",
         enclosure("url=\"u\" length=\"5\" sparkle:version=\"12600\" sparkle:shortVersionString=\"1.6.0\""), false,
         0, ZUpdater::kIdle, "checking | error 2003 | show"},
        {"older without length", enclosure("sparkle:version=\"12000\" sparkle:shortVersionString=\"1.4\""), false,
         0, ZUpdater::kIdle, "checking | upToDate 1.4 (12000)"},
        {"no enclosure", "<title>1.6.0</title>", false, 0, ZUpdater::kIdle, "checking | error 2003 | show"},
        {"no display version", enclosure("sparkle:version=\"12600\""), false, 0, ZUpdater::kIdle,
         "checking | error 2003 | show"},
        {"skipped, silent", newer("Setup-1.6.0.exe", sig), true, 12600, ZUpdater::kIdle, ""},
        {"skipped, asked", newer("Setup-1.6.0.exe", sig), false, 12600, ZUpdater::kOffered,
         found + " | notes No release notes available."},
        {"another skipped, silent", newer("Setup-1.6.0.exe", sig), true, 12599, ZUpdater::kOffered,
         "found 1.6.0 (12600) / 1.5.2 (12569) url | show | notes No release notes available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->events.clear();
        controller->skipped = c.skipped;
        check(serveFeed(feed(c.item)), c.isSilent);
        EXPECT_EQ(updater->state(), c.state);
        EXPECT_EQ(controller->joined(), c.events);
        updater->cancelAllOperations();
    }
    // Only the offered item's notes were fetched; no installer ever was.
    EXPECT_EQ(requests().find("Setup-1.6.0.exe"), std::string::npos);
}

TEST_F(ZUpdaterTest, BrokenFeedsFailLoudlyOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::string feedName;  // served, or missing
        bool isSilent;
        std::string events;
    };
    const std::string notXML = serveFeed("<rss><channel><item></channel>");
    const std::string noItem = serveFeed("<rss><channel><title/></channel><other><item/></other></rss>");
    const std::string entities = serveFeed(
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
        "<r><channel><item><title>&h;</title></item></channel></r>");
    const Case cases[] = {
        {"not XML", notXML, false, "checking | error 2001 | show"},
        {"not XML, silent", notXML, true, ""},
        {"no channel with an item", noItem, false, "checking | error 2002 | show"},
        {"entity bomb", entities, false, "checking | error 2001 | show"},
        {"feed missing", "missing.xml", false, "checking | error 2000 | show"},
        {"feed missing, silent", "missing.xml", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->events.clear();
        check(c.feedName, c.isSilent);
        EXPECT_EQ(updater->state(), ZUpdater::kIdle);
        EXPECT_EQ(controller->joined(), c.events);
    }
}

TEST_F(ZUpdaterTest, OnlyAProvenInstallerReachesTheDelegate) {
    const std::string installer = s_keys->www + "/Setup-1.6.0.exe";
    std::string brokenGroup = goodSignature();
    brokenGroup.insert(6, "\n");  // inside the second group of four
    struct Case {
        const char* name;
        std::string file;
        std::string signature;
        bool isValid;
    };
    const Case cases[] = {
        {"one line", "Setup-1.6.0.exe", goodSignature(0), true},
        {"lines of 64", "Setup-1.6.0.exe", goodSignature(64), true},
        {"lines of 76", "Setup-1.6.0.exe", goodSignature(76), true},
        {"a flipped byte", "flipped.exe", goodSignature(0), false},
        {"signed file, not digest", "Setup-1.6.0.exe", s_keys->sign(installer, s_keys->key, 0, /*overDigest=*/false),
         false},
        {"another key", "Setup-1.6.0.exe", s_keys->sign(installer, s_keys->otherKey, 0), false},
        {"line break inside a group", "Setup-1.6.0.exe", brokenGroup, false},
        {"not base64", "Setup-1.6.0.exe", "!!!!", false},
        {"empty", "Setup-1.6.0.exe", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->events.clear();
        std::vector<std::string> handed;
        updater->removeAllDelegates();
        updater->addDelegate([&](const ZString* path) { handed.push_back(ZTestText(path)); });
        updater->setAutoApply(true);
        std::string signature = c.signature;
        for (size_t at = 0; (at = signature.find('\n', at)) != std::string::npos; at += 5)
            signature.replace(at, 1, "&#10;");  // a line break inside the attribute
        check(serveFeed(feed(newer(c.file, signature))), /*isSilent=*/true);
        if (!c.isValid) {
            EXPECT_EQ(controller->joined(), "downloading | show | error 2006 | show");
            EXPECT_EQ(updater->state(), ZUpdater::kIdle);
            EXPECT_FALSE(updater->downloadPath());
            continue;
        }
        EXPECT_EQ(controller->joined(), "downloading | show | ready auto");
        EXPECT_EQ(updater->state(), ZUpdater::kWritten);
        EXPECT_EQ(controller->lastProgress, (std::pair<uint64_t, uint64_t>(300000, 300000)));
        updater->applyUpdate();
        EXPECT_EQ(updater->state(), ZUpdater::kIdle);
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0], ZTestText(updater->downloadPath()));
        EXPECT_TRUE(ZRunPeerCommand("cmp -s '" + handed[0] + "' '" + installer + "'").ok);
        // A new folder only the owner may enter, and the URL's name.
        const std::string folder = handed[0].substr(0, handed[0].rfind('/'));
        EXPECT_EQ(folder.rfind(downloads.path() + "/", 0), 0u);
        EXPECT_EQ(handed[0].substr(handed[0].rfind('/') + 1), "Setup-1.6.0.exe");
        struct stat info;
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(lstat(handed[0].c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0077, 0u);
    }
}

TEST_F(ZUpdaterTest, InstallerFailuresAreReported) {
    // 2004: the installer is not there.
    updater->setAutoApply(true);
    check(serveFeed(feed(newer("gone.exe", goodSignature()))), true);
    EXPECT_EQ(controller->joined(), "downloading | error 2004 | show");

    // 2005: the folder cannot take it.
    controller->events.clear();
    updater->setTemporaryFolderPath(ZTestString(downloads.path() + "/missing/folder").get());
    check(serveFeed(feed(newer("Setup-1.6.0.exe", goodSignature()))), true);
    EXPECT_EQ(controller->joined(), "downloading | show | error 2005 | show");
    EXPECT_EQ(updater->state(), ZUpdater::kIdle);

    // 2007: the delegate could not start it; with a manual page the error says so.
    controller->events.clear();
    updater->setManualDownloadURL(ZTestString("https://example.invalid/downloads/agent-win/").get());
    updater->reportInstallFailure();
    EXPECT_EQ(controller->joined(), "error 2007 manual | show");
    updater->updateManually();
    EXPECT_EQ(controller->events.back(), "manual https://example.invalid/downloads/agent-win/");
}

TEST_F(ZUpdaterTest, WithoutAControllerTheInstallerGoesStraightToTheDelegates) {
    updater->setUIController(nullptr);
    waitsForNotes = false;
    updater->setAutoApply(true);
    int handed = 0;
    updater->addDelegate([&](const ZString*) { ++handed; });
    check(serveFeed(feed(newer("Setup-1.6.0.exe", goodSignature()))), true);
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(updater->state(), ZUpdater::kIdle);

    // Without auto apply an offer just waits.
    updater->setAutoApply(false);
    check(serveFeed(feed(newer("Setup-1.6.0.exe", goodSignature()))), true);
    EXPECT_EQ(updater->state(), ZUpdater::kOffered);
    EXPECT_EQ(handed, 1);
}

TEST_F(ZUpdaterTest, UserDecisions) {
    const std::string feedName = serveFeed(feed(newer("Setup-1.6.0.exe", goodSignature())));
    check(feedName, false);
    ASSERT_EQ(updater->state(), ZUpdater::kOffered);
    controller->events.clear();
    updater->skipVersion();
    EXPECT_EQ(controller->joined(), "skip 12600");
    EXPECT_EQ(updater->state(), ZUpdater::kIdle);
    updater->skipVersion();  // nothing offered now
    EXPECT_EQ(controller->joined(), "skip 12600");

    // Proceeding downloads, shows progress and waits for the user to apply.
    controller->events.clear();
    check(feedName, false);
    updater->proceedWithUpdateDownload();
    check(feedName, false);  // already busy: only brings the dialog up
    ASSERT_TRUE(runUntil([&] { return updater->state() != ZUpdater::kDownloading; }));
    EXPECT_EQ(updater->state(), ZUpdater::kWritten);
    EXPECT_TRUE(controller->has("ready"));
    EXPECT_TRUE(controller->has("downloading"));
    updater->proceedWithUpdateDownload();  // wrong state: back to idle
    EXPECT_EQ(updater->state(), ZUpdater::kIdle);
    updater->setUIOption(false);
    EXPECT_EQ(controller->events.back(), "attach 0");
}

TEST_F(ZUpdaterTest, ScheduledChecksAndTheirQuery) {
    updater->setSystemInfoParameter(ZTestString("Linux Debian (12.0.0)").get());
    updater->setUID(ZTestString("machine-1").get());
    const std::string feedName = serveFeed(feed(enclosure("sparkle:version=\"1\" sparkle:shortVersionString=\"1\"")));
    updater->setAppcastURL(ZTestString(s_server->url(feedName)).get());
    controller->events.clear();

    updater->setCheckInterval(10);
    EXPECT_EQ(updater->checkInterval(), 30.0);
    updater->setCheckInterval(21600);
    EXPECT_EQ(updater->checkInterval(), 21600.0);

    updater->setAutoCheck(true);
    EXPECT_EQ(clock->timerCount(), 1u);
    clock->advance(29.9);
    EXPECT_EQ(updater->state(), ZUpdater::kIdle);
    clock->advance(0.1);  // the first check, 30 s after switching on
    EXPECT_EQ(updater->state(), ZUpdater::kFetchingFeed);
    ASSERT_TRUE(runUntil([&] { return updater->state() == ZUpdater::kIdle; }));
    EXPECT_EQ(controller->joined(), "");  // silent and up to date

    clock->advance(21599);
    EXPECT_EQ(updater->state(), ZUpdater::kIdle);
    clock->advance(1);
    EXPECT_EQ(updater->state(), ZUpdater::kFetchingFeed);
    ASSERT_TRUE(runUntil([&] { return updater->state() == ZUpdater::kIdle; }));

    // A check asked for before the first timer fires makes it skip its own.
    updater->setAutoCheck(false);
    EXPECT_EQ(clock->timerCount(), 0u);
    updater->setAutoCheck(true);
    check(feedName, false);
    controller->events.clear();
    clock->advance(30);
    EXPECT_EQ(updater->state(), ZUpdater::kIdle);
    EXPECT_EQ(clock->timerCount(), 1u);  // the next one, an interval away

    // The same URL again changes nothing; a new one closes the dialog and
    // starts over.
    updater->setAppcastURL(ZTestString(s_server->url(feedName)).get());
    EXPECT_EQ(controller->joined(), "");
    updater->setAppcastURL(ZTestString(s_server->url(feedName + "?x")).get());
    EXPECT_EQ(controller->joined(), "close");

    // What the server was asked.
    std::string line;
    std::istringstream log(requests());
    for (std::string l; std::getline(log, l);)
        if (l.find("GET /" + feedName + "?") != std::string::npos)
            line = l;
    ASSERT_FALSE(line.empty());
    const size_t start = line.find('?') + 1;
    const std::string query = line.substr(start, line.find(' ', start) - start);
    ZPeerOutput parsed = ZRunPeerCommand(
        "/usr/bin/python3 -c 'import sys, urllib.parse; q = urllib.parse.parse_qs(sys.argv[1]); "
        "print(\"\\n\".join(k + \"=\" + q[k][0] for k in sorted(q)))' '" + query + "'");
    ASSERT_TRUE(parsed.ok);
    const std::vector<std::string> fields = parsed.lines();
    ASSERT_EQ(fields.size(), 4u) << query;
    EXPECT_EQ(fields[0], "a=com.quorvel.telvaneagentwin:1.5.2:12569");
    EXPECT_EQ(fields[1], "si=Linux Debian (12.0.0)");
    EXPECT_EQ(fields[2].rfind("ts=", 0), 0u);
    EXPECT_EQ(std::to_string(static_cast<unsigned>(clock->now())).size(), fields[2].size() - 3);
    EXPECT_EQ(fields[3], "uid=machine-1");
}

TEST(ZUpdaterDecodingTest, Numbers) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"12600", 12600}, {" 12600\n", 12600}, {"+7", 7},   {"-7", -7},     {"12600x", 0},
        {"", 0},          {" ", 0},            {"+", 0},    {"1 2", 0},     {"2147483647", 2147483647},
        {"2147483648", 0}, {"-2147483648", INT32_MIN}, {"-2147483649", 0}, {"99999999999999999999", 0}, {"0x10", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZUpdater::integerValue(ZTestString(c.text).get()), c.value) << c.text;
    EXPECT_EQ(ZUpdater::integerValue(nullptr), 0);
}

TEST(ZUpdaterDecodingTest, SignatureTextDecoding) {
    auto bytes = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFuTWFu", "ManMan"},
        {"TW\nFu", "M\x16"},  // the break starts a new group: "Fu" alone
        {"TWFu\r\nTWFu", "ManMan"},
        {"T W-F*u", "Man"},  // other bytes are skipped
        {"TWF", "Ma"},       // a group cut short keeps what it completes
        {"T", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(ZUpdater::decodeSignature(c.text)), c.expected) << c.text;
}

TEST(ZUpdaterDecodingTest, InstallerFileNames) {
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"https://h/agent-win/Setup-1.6.0.exe", "Setup-1.6.0.exe"},
        {"https://h/a/setup.exe?x=/../../evil", "setup.exe"},
        {"https://h/a/..", "installer"},
        {"https://h/a/.hidden", "installer"},
        {"https://h/a/", "installer"},
        {"https://h", "installer"},
        {"https://h/a/set%2Fup.exe", "up.exe"},  // the decoded path's last name
        {"https://h/a/na me.exe", "installer"},
        {"not a url", "installer"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZUpdater::installerFileName(ZTestString(c.url).get()), c.name) << c.url;
    EXPECT_EQ(ZUpdater::installerFileName(nullptr), "installer");
}

}  // namespace

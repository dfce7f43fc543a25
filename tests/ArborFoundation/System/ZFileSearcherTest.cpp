#include "ArborFoundation/System/ZFileSearcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

// Records the callbacks: "started", one entry per batch, "finished".
class Collector : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    static ZRef<Collector> attachedTo(ZFileSearcher& searcher) {
        ZRef<Collector> collector(new Collector());
        searcher.startedCallbacks.add(ZSelector::createWithMethod(collector.get(), &Collector::started));
        searcher.resultCallbacks.add(ZSelector::createWithMethod(collector.get(), &Collector::results));
        searcher.finishedCallbacks.add(ZSelector::createWithMethod(collector.get(), &Collector::finished));
        return collector;
    }
    void started(ZFileSearcher*) { note("started"); }
    void results(ZFileSearcher* searcher, ZArray* batch) {
        std::vector<std::string> paths = ZTestTexts(batch);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            batches.push_back(paths);
        }
        if (onBatch)
            onBatch(*searcher);
    }
    void finished(ZFileSearcher*) { note("finished"); }

    // Waits (bounded) until the search has finished.
    bool waitFinished() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [&] {
            return std::count(events.begin(), events.end(), "finished") > 0;
        });
    }
    // Every found path relative to the base, sorted.
    std::vector<std::string> found(const std::string& base) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> all;
        for (const auto& batch : batches) {
            for (const std::string& path : batch)
                all.push_back(path.compare(0, base.size() + 1, base + "/") == 0 ? path.substr(base.size() + 1) : path);
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    std::vector<std::string> events;
    std::vector<std::vector<std::string>> batches;
    std::function<void(ZFileSearcher&)> onBatch;

private:
    void note(const char* event) {
        std::lock_guard<std::mutex> guard(m_lock);
        events.push_back(event);
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
};
const char Collector::kClassName[] = "ZFileSearcherTestCollector";

ZRef<ZString> text(const std::string& utf8) { return ZString::stringWithUTF8String(utf8.c_str()); }

ZRef<ZArray> texts(const std::vector<std::string>& items) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const std::string& item : items)
        EXPECT_EQ(list->addObject(text(item).get()), kZOK);
    return ZRef<ZArray>(list.get());
}

void makeFile(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(ZWriteFile(path, "x"));
}

struct Search {
    std::vector<std::string> paths;
    std::vector<std::string> extensions;
    bool isRecursive = true;
    uint64_t batchSize = 0;
};

// Runs one search to its end.
ZRef<Collector> run(const Search& search, std::function<void(ZFileSearcher&)> onBatch = nullptr) {
    ZRef<ZFileSearcher> searcher = ZFileSearcher::searcher();
    ZRef<Collector> collector = Collector::attachedTo(*searcher);
    collector->onBatch = std::move(onBatch);
    searcher->setPaths(texts(search.paths).get());
    searcher->setExtensions(texts(search.extensions).get());
    searcher->setRecursive(search.isRecursive);
    searcher->setBatchSize(search.batchSize);
    searcher->setReportInterval(3600);
    searcher->start();
    EXPECT_TRUE(collector->waitFinished());
    EXPECT_FALSE(searcher->isRunning());
    return collector;
}

TEST(ZFileSearcherTest, FindsByExtension) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    for (const char* file : {"a.lnk", "b.txt", "sub/c.lnk", "sub/deeper/d.lnk", "sub/e.LNK", "f.desktop", ".lnk",
                             "folder.lnk/g.lnk"})
        makeFile(tree / file);
    const std::string& base = tree.path();
    struct Case {
        const char* what;
        Search search;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"recursive", {{base}, {"lnk"}, true},
         {"a.lnk", "folder.lnk", "folder.lnk/g.lnk", "sub/c.lnk", "sub/deeper/d.lnk"}},
        {"top folder only", {{base}, {"lnk"}, false}, {"a.lnk", "folder.lnk"}},
        {"two extensions", {{base + "/sub", base + "/f.desktop"}, {"desktop", "lnk"}, true},
         {"f.desktop", "sub/c.lnk", "sub/deeper/d.lnk"}},
        {"no extensions", {{base}, {}, true}, {}},
        {"a file that does not match", {{base + "/b.txt"}, {"lnk"}, true}, {}},
        {"a missing path", {{base + "/missing", base + "/a.lnk"}, {"lnk"}, true}, {"a.lnk"}},
    };
    for (const Case& c : cases) {
        ZRef<Collector> collector = run(c.search);
        EXPECT_EQ(collector->found(base), c.found) << c.what;
        EXPECT_EQ(collector->events, (std::vector<std::string>{"started", "finished"})) << c.what;
    }
}

TEST(ZFileSearcherTest, WithoutPathsOnlyStartsAndFinishes) {
    ZRef<Collector> collector = run({{}, {"lnk"}, true});
    EXPECT_EQ(collector->events, (std::vector<std::string>{"started", "finished"}));
    EXPECT_TRUE(collector->batches.empty());
}

TEST(ZFileSearcherTest, HandsOverInBatchesOfTheSize) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    for (int i = 0; i < 7; ++i)
        makeFile(tree / ("f" + std::to_string(i) + ".lnk"));
    const struct {
        uint64_t batchSize;
        std::vector<size_t> sizes;
    } cases[] = {{3, {3, 3, 1}}, {7, {7}}, {0, {7}}, {20, {7}}};
    for (const auto& c : cases) {
        ZRef<Collector> collector = run({{tree.path()}, {"lnk"}, false, c.batchSize});
        std::vector<size_t> sizes;
        for (const auto& batch : collector->batches)
            sizes.push_back(batch.size());
        EXPECT_EQ(sizes, c.sizes) << c.batchSize;
    }
}

TEST(ZFileSearcherTest, LinksOddNamesAndDeepTreesNeitherHangNorCrash) {
    ZTemporaryDirectory tree;
    ZTemporaryDirectory outside;
    ASSERT_TRUE(tree.isValid() && outside.isValid());
    makeFile(tree / "root/in.lnk");
    makeFile(outside / "out.lnk");
    // A loop back to the top, a link out of the tree, a dangling link.
    ASSERT_EQ(symlink(tree.path().c_str(), (tree / "root/loop").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (tree / "root/away").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (tree / "root/dangling.lnk").c_str()), 0);
    // A name that is not UTF-8 is skipped.
    makeFile(tree / "root/\xff\xfe.lnk");
    // Beyond the depth bound nothing is looked at.
    std::string deep = tree / "root";
    for (uint32_t depth = 1; depth <= kZFileSearcherMaxDepth + 5; ++depth) {
        deep += "/d";
        if (depth == 10 || depth == kZFileSearcherMaxDepth || depth == kZFileSearcherMaxDepth + 1)
            makeFile(deep + "/level" + std::to_string(depth) + ".lnk");
    }
    std::filesystem::create_directories(deep);

    ZRef<Collector> collector = run({{tree / "root"}, {"lnk"}, true});
    std::vector<std::string> found = collector->found(tree / "root");
    std::vector<std::string> expected = {"dangling.lnk", "in.lnk"};
    std::string prefix;
    for (uint32_t depth = 1; depth <= kZFileSearcherMaxDepth; ++depth) {
        prefix += "d/";
        if (depth == 10 || depth == kZFileSearcherMaxDepth)
            expected.push_back(prefix + "level" + std::to_string(depth) + ".lnk");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(ZFileSearcherTest, CancelledSearchStopsWalkingButLooksAtTheRest) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    for (const char* file : {"a/first.lnk", "a/s1/x.lnk", "a/s2/y.lnk", "b.lnk", "c/z.lnk"})
        makeFile(tree / file);
    // The first batch stops the search from inside its callback.
    ZRef<Collector> collector =
        run({{tree / "a", tree / "b.lnk", tree / "c"}, {"lnk"}, true, 1}, [](ZFileSearcher& s) { s.stop(); });
    EXPECT_EQ(collector->found(tree.path()), (std::vector<std::string>{"a/first.lnk", "b.lnk"}));
    EXPECT_EQ(collector->events, (std::vector<std::string>{"started", "finished"}));
}

TEST(ZFileSearcherTest, StopFromAnotherThreadEndsTheSearch) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    for (int i = 0; i < 50; ++i)
        makeFile(tree / ("d" + std::to_string(i) + "/f.lnk"));
    ZRef<ZFileSearcher> searcher = ZFileSearcher::searcher();
    ZRef<Collector> collector = Collector::attachedTo(*searcher);
    searcher->setPaths(texts({tree.path()}).get());
    searcher->addExtension(ZString::constant("lnk").get());
    searcher->setRecursive(true);
    searcher->setReportInterval(0.1);
    EXPECT_EQ(searcher->reportInterval(), 0.5);
    searcher->start();
    searcher->start();  // started already: no second thread
    searcher->stop();
    EXPECT_FALSE(searcher->isRunning());
    // Stopped with the thread joined: the finished callback has run.
    EXPECT_EQ(collector->events, (std::vector<std::string>{"started", "finished"}));
    // A new start runs a whole search again.
    searcher->start();
    ASSERT_TRUE(collector->waitFinished());
    searcher->stop();
    EXPECT_EQ(collector->events.size(), 4u);
}

}  // namespace

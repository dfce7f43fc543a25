#include "Engine/TLP/Clipboard/TLAgentUserPBHelperX11.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Clipboard/MTLClipboardBridge.h"
#include "Engine/TLP/Clipboard/TLClipboardTestSupport.h"
#include "Engine/TLP/Clipboard/TLPClipboardTestProvider.h"

using namespace TLClipboardTest;

namespace {

// One log of what the bridge and the data sources were asked, in order.
struct Log {
    std::vector<std::string> lines;
    std::string take() {
        std::string out;
        for (const std::string& line : lines)
            out += (out.empty() ? "" : "; ") + line;
        lines.clear();
        return out;
    }
};

// Promises whatever it is offered of a few known types; fills answer the
// result the test sets.
class FakeBridge : public ZObject, public MTLClipboardBridge {
public:
    static constexpr char kClassName[] = "FakeClipboardBridge";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeBridge, ZObject, MTLClipboardBridge>(this, name);
    }
    explicit FakeBridge(Log& log) : m_log(log) {}

    ZResult fillResult = kZOK;
    MSystemClipboardPromiseKeeperDataSource* source = nullptr;

    ZResult startListening() override { return kZOK; }
    bool isListening() override { return true; }
    void setPromiseDataSource(MSystemClipboardPromiseKeeperDataSource* s) override { source = s; }
    ZRef<ZArray> promiseTypes(ZArray* offered) override {
        m_log.lines.push_back("bridge promise " + joinedTypes(offered));
        ZRef<ZMutableArray> promised = ZMutableArray::array();
        for (uint64_t i = 0; offered && i < offered->count(); ++i) {
            auto* type = ZConformsTo<ZString>(offered->objectAtIndexUnretained(i));
            if (std::string(type->UTF8String()) != "public.tiff")
                (void)promised->addObject(type);  // a fresh array takes every type
        }
        return promised;
    }
    void cancelPromisesAndEmpty(bool wakeRenderer) override {
        m_log.lines.push_back(std::string("bridge cancel") + (wakeRenderer ? " wake" : ""));
    }
    ZRef<TLClipboard> copyClipboard(bool withData) override {
        m_log.lines.push_back(std::string("bridge copy") + (withData ? " data" : ""));
        return TLClipboard::init();
    }
    ZRef<ZDictionary> dataForType(ZString* type) override {
        if (std::string(type->UTF8String()) != "public.rtf")
            return nullptr;
        ZRef<ZDictionary> entry =
            ZDictionary::dictionaryWithObjectForKey(dataOf(std::string("{}")).get(), str(kTLClipboardDataKey).get());
        return ZDictionary::dictionaryWithObjectForKey(entry.get(), type);
    }
    ZResult fillClipboard(TLClipboard* clipboard) override {
        m_log.lines.push_back("bridge fill " + joinedTypes(clipboard->types()));
        return fillResult;
    }
    ZResult fillPromisedType(TLClipboard*, ZString* type) override {
        m_log.lines.push_back(std::string("bridge fill promised ") + type->UTF8String());
        return fillResult;
    }

private:
    Log& m_log;
};

// A channel as the provider sees it.
class FakeDataSource : public ZObject, public MTLClipboardPromiseKeeperDataSource {
public:
    static constexpr char kClassName[] = "FakePromiseDataSource";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeDataSource, ZObject, MTLClipboardPromiseKeeperDataSource>(this, name);
    }
    FakeDataSource(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    ZResult keepPromiseForType(ZString* type, bool isLast, bool notifyUser) override {
        m_log.lines.push_back(m_name + " asked " + type->UTF8String() + (isLast ? " last" : "") +
                              (notifyUser ? " notify" : ""));
        return kZOK;
    }
    ZResult promiseKeepingCanceled() override {
        m_log.lines.push_back(m_name + " cancelled");
        return kZOK;
    }

private:
    Log& m_log;
    std::string m_name;
};

class Counter : public ZObject {
public:
    static constexpr char kClassName[] = "ModifiedCounter";
    ZClassName className() const override { return kClassName; }
    int count = 0;
    void modified() { ++count; }
};

ZRef<ZArray> typesOf(std::initializer_list<const char*> names) {
    ZRef<ZMutableArray> types = ZMutableArray::array();
    for (const char* name : names)
        EXPECT_EQ(types->addObject(str(name).get()), kZOK);
    return types;
}

struct Fixture {
    Log log;
    ZRef<FakeBridge> bridge{new FakeBridge(log)};
    ZRef<ZNotificationCenter> center = ZNotificationCenter::create();
    ZRef<TLAgentUserPBHelperX11> helper = TLAgentUserPBHelperX11::createWithBridge(bridge.get(), center.get());
    ZRef<FakeDataSource> first{new FakeDataSource(log, "first")};
    ZRef<FakeDataSource> second{new FakeDataSource(log, "second")};

    bool paste(const char* type) { return bridge->source->systemRequestsPromisedType(str(type).get()); }
    ~Fixture() { (void)helper->removeDataSource(nullptr); }
};

TEST(TLAgentUserPBHelperX11, PastesAskTheDataSourceOnceAndTheLastIsMarked) {
    Fixture f;
    EXPECT_TRUE(f.helper->autoSyncAvailable());
    EXPECT_EQ(f.bridge->source, static_cast<MSystemClipboardPromiseKeeperDataSource*>(f.helper.get()));
    ASSERT_EQ(f.helper->makePromise(f.first.get(), typesOf({"public.png", "public.rtf", "public.utf8-plain-text"}).get()),
              kZOK);
    EXPECT_EQ(f.log.take(), "bridge promise public.png,public.rtf,public.utf8-plain-text");
    EXPECT_TRUE(f.paste("public.png"));
    EXPECT_EQ(f.log.take(), "first asked public.png notify");
    // A paste of a type already asked for asks nothing.
    EXPECT_FALSE(f.paste("public.png"));
    EXPECT_EQ(f.log.take(), "");
    // One pending type is answered as the paste's own; two fill the clipboard.
    ZRef<TLClipboard> data = TLClipboard::init();
    ASSERT_EQ(data->setPNG(dataOf(std::string("png")).get()), kZOK);
    EXPECT_EQ(f.helper->keepPromise(f.first.get(), data.get()), kZOK);
    EXPECT_EQ(f.log.take(), "bridge fill promised public.png");
    EXPECT_TRUE(f.paste("public.rtf"));
    EXPECT_TRUE(f.paste("public.utf8-plain-text"));  // the third of three is the last
    EXPECT_EQ(f.log.take(), "first asked public.rtf notify; first asked public.utf8-plain-text last notify");
    EXPECT_EQ(f.helper->keepPromise(f.first.get(), data.get()), kZOK);
    EXPECT_EQ(f.log.take(), "bridge fill public.png");
    // Nothing pending: nothing to fill.
    EXPECT_EQ(f.helper->keepPromise(f.first.get(), data.get()), kZOK);
    EXPECT_EQ(f.log.take(), "");
    // With nothing left the holder lets go without cancelling anything.
    EXPECT_EQ(f.helper->removeDataSource(f.first.get()), kZOK);
    EXPECT_EQ(f.log.take(), "first cancelled");
    // A paste of a promise of an earlier, dropped transaction empties the clipboard.
    EXPECT_FALSE(f.paste("public.png"));
    EXPECT_EQ(f.log.take(), "bridge cancel");
}

TEST(TLAgentUserPBHelperX11, EverythingThatEndsThePromises) {
    struct Case {
        const char* name;
        void (*act)(Fixture&);
        const char* log;
    } cases[] = {
        {"another data source promises",
         [](Fixture& f) { ASSERT_EQ(f.helper->makePromise(f.second.get(), typesOf({"public.rtf"}).get()), kZOK); },
         "bridge cancel wake; first cancelled; bridge promise public.rtf"},
        {"a foreign change", [](Fixture& f) {
             f.center->postNotificationName(str(kTLLocalPasteboardModified).get(), nullptr, nullptr);
         }, "bridge cancel wake; first cancelled"},
        {"the holder lets go", [](Fixture& f) { ASSERT_EQ(f.helper->removeDataSource(f.first.get()), kZOK); },
         "bridge cancel wake; first cancelled"},
        {"another source lets go", [](Fixture& f) { ASSERT_EQ(f.helper->removeDataSource(f.second.get()), kZOK); },
         ""},
        {"the bridge forgets them", [](Fixture& f) { f.bridge->source->forgetPromises(); },
         "bridge cancel wake; first cancelled"},
        {"the clipboard was taken during a keep", [](Fixture& f) {
             f.bridge->fillResult = kTLClipboardNotOwned;
             ASSERT_TRUE(f.paste("public.png"));
             EXPECT_EQ(f.helper->keepPromise(f.first.get(), TLClipboard::init().get()), kZErrFail);
         }, "first asked public.png notify; bridge fill promised public.png; bridge cancel wake; first cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ZRef<Counter> counter(new Counter);
        f.helper->modifiedObservers().add(ZSelector::createWithMethod(counter.get(), &Counter::modified));
        ASSERT_EQ(f.helper->makePromise(f.first.get(), typesOf({"public.png", "public.rtf"}).get()), kZOK);
        (void)f.log.take();
        c.act(f);
        EXPECT_EQ(f.log.take(), c.log);
        f.helper->modifiedObservers().removeCallbacksForTarget(counter.get());
        EXPECT_EQ(counter->count, std::string(c.name) == "a foreign change" ? 1 : 0);
    }
}

TEST(TLAgentUserPBHelperX11, FailedKeepsAndRefusedPromises) {
    Fixture f;
    // Nothing the bridge can promise: -1, the data source stays held.
    EXPECT_EQ(f.helper->makePromise(f.first.get(), typesOf({"public.tiff"}).get()), kZErrFail);
    EXPECT_EQ(f.log.take(), "bridge promise public.tiff");
    ASSERT_EQ(f.helper->makePromise(f.first.get(), typesOf({"public.png"}).get()), kZOK);
    (void)f.log.take();
    // A failed keep puts the type back: it can be asked for again.
    f.bridge->fillResult = kZErrFail;
    ASSERT_TRUE(f.paste("public.png"));
    EXPECT_EQ(f.helper->keepPromise(f.first.get(), TLClipboard::init().get()), kZErrFail);
    EXPECT_TRUE(f.paste("public.png"));
    EXPECT_EQ(f.log.take(),
              "first asked public.png last notify; bridge fill promised public.png; first asked public.png last notify");
    // A paste with no data source left cancels what remains.
    ASSERT_EQ(f.helper->removeDataSource(f.first.get()), kZOK);
    (void)f.log.take();
    EXPECT_FALSE(f.paste("public.png"));
    EXPECT_EQ(f.log.take(), "bridge cancel");

    // Named types are read one by one and merged; none gives no snapshot.
    ZRef<TLClipboard> read;
    ASSERT_EQ(f.helper->copyClipboardWithTypes(typesOf({"public.png", "public.rtf"}).get(), read), kZOK);
    EXPECT_EQ(contentsOf(read.get()), "public.rtf=2");
    EXPECT_EQ(f.helper->copyClipboardWithTypes(typesOf({"public.png"}).get(), read), kZErrNotFound);

    // Without a bridge every request fails and auto sync is off.
    ZRef<TLAgentUserPBHelperX11> bare = TLAgentUserPBHelperX11::createWithBridge(nullptr, nullptr);
    EXPECT_FALSE(bare->autoSyncAvailable());
    EXPECT_EQ(bare->makePromise(f.first.get(), typesOf({"public.png"}).get()), kZErrFail);
    EXPECT_EQ(bare->copyClipboard(read), kZErrFail);
    EXPECT_EQ(bare->setClipboard(TLClipboard::init().get()), kZErrFail);
    EXPECT_EQ(bare->removeDataSource(f.first.get()), kZOK);
}

}  // namespace

#include "ArborMedia/Displays/TLDisplayManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayMode.h"

namespace {

// A manager over a fixed configuration that records the modes applied and
// makes them current, as a system would.
class FakeDisplayManager : public TLDisplayManager {
public:
    static ZRef<FakeDisplayManager> make() { return ZRef<FakeDisplayManager>(new FakeDisplayManager()); }

    void startListening() override {}
    void stopListening() override {}
    ZResult applyMode(uint32_t displayId, const TLDisplayMode* mode) override {
        if (displayId == 0 || !mode)
            return kZErrFail;
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        saveCurrentModeLocked(displayId);
        applied.push_back(std::to_string(displayId) + ":" + std::to_string(mode->modeId()));
        m_current[displayId == 1 ? 0 : 1] = mode->modeId();
        reload();
        return kZOK;
    }
    void reload() {
        setCurrentConfig(makeConfig());
        notifyListeners();
    }

    std::vector<std::string> applied;

private:
    FakeDisplayManager() { setCurrentConfig(makeConfig()); }

    ZRef<TLDisplayConfig> makeConfig() const {
        auto mode = [](uint32_t id, int64_t width) {
            const ZIntSize size = ZMakeIntSize(width, 600);
            return TLDisplayMode::modeWithId(id, size, size, 60, 32, 1.0, false);
        };
        ZRef<TLDisplayConfig> config = TLDisplayConfig::config();
        config->fillWithMonitors({{1, ZMakeIntRect(0, 0, 800, 600), {mode(10, 800), mode(11, 1024), mode(12, 640)},
                                   m_current[0]},
                                  {2, ZMakeIntRect(800, 0, 800, 600), {mode(20, 800), mode(21, 1024)}, m_current[1]}});
        return config;
    }

    uint32_t m_current[2] = {10, 20};
};

// Counts the calls it gets, by name.
class Listener : public ZObject {
public:
    static ZRef<Listener> make(std::string name, std::string* log) {
        ZRef<Listener> listener(new Listener());
        listener->m_name = std::move(name);
        listener->m_log = log;
        return listener;
    }
    void changed(TLDisplayManager* manager) { *m_log += m_name + (manager ? "+" : "-"); }

private:
    std::string m_name;
    std::string* m_log = nullptr;
};

}  // namespace

TEST(TLDisplayManagerTest, RestorePutsBackTheModesFromBeforeTheFirstChange) {
    ZRef<FakeDisplayManager> manager = FakeDisplayManager::make();
    ZRef<TLDisplayConfig> config = manager->currentConfig();
    EXPECT_TRUE(manager->applyMode(0, config->modeOfDisplay(1, 11).get()).failed());
    EXPECT_TRUE(manager->applyMode(1, config->modeOfDisplay(1, 11).get()).ok());
    EXPECT_TRUE(manager->applyMode(2, config->modeOfDisplay(2, 21).get()).ok());
    EXPECT_TRUE(manager->applyMode(1, config->modeOfDisplay(1, 12).get()).ok());
    EXPECT_EQ(manager->currentConfig()->displayWithId(1)->currentModeId(), 12u);

    EXPECT_TRUE(manager->restoreOriginalModes().ok());
    const std::vector<std::string> expected = {"1:11", "2:21", "1:12", "1:10", "2:20"};
    EXPECT_EQ(manager->applied, expected);
    // The records stay: a second restore applies the same modes again.
    EXPECT_TRUE(manager->restoreOriginalModes().ok());
    EXPECT_EQ(manager->applied.size(), 7u);
    EXPECT_EQ(manager->applied.back(), "2:20");
}

TEST(TLDisplayManagerTest, ListenersInOrderAndRemovedByTarget) {
    ZRef<FakeDisplayManager> manager = FakeDisplayManager::make();
    std::string log;
    ZRef<Listener> a = Listener::make("a", &log);
    ZRef<Listener> b = Listener::make("b", &log);
    manager->addListener(ZSelector::createWithMethod(a.get(), &Listener::changed));
    manager->addListener(ZSelector::createWithMethod(b.get(), &Listener::changed));
    manager->addListener(ZSelector::createWithMethod(a.get(), &Listener::changed));
    ZRef<TLDisplayConfig> before = manager->currentConfig();
    manager->reload();
    EXPECT_EQ(log, "a+b+a+");
    EXPECT_FALSE(manager->currentConfig()->isEqual(before.get()));
    manager->removeListenersWithTarget(a.get());
    log.clear();
    manager->reload();
    EXPECT_EQ(log, "b+");
}

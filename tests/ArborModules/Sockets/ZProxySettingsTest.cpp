#include "ArborModules/Sockets/ZProxySettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettingsCustom.h"
#include "Support/ZTestStrings.h"

// Readers on other threads keep what they read while it is replaced.
TEST(ZProxySettingsTest, CurrentSettingsAreReplacedSafelyWhileRead) {
    ZProxySettings::setCurrentSettings(nullptr);
    EXPECT_FALSE(ZProxySettings::currentSettings());

    std::vector<std::thread> readers;
    std::atomic<bool> isDone{false};
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!isDone) {
                if (ZRef<ZProxySettings> current = ZProxySettings::currentSettings()) {
                    if (current->proxyForScheme(ZTestString("http").get()))
                        ++answered;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        ZRef<ZProxySettingsCustom> settings = ZProxySettingsCustom::settings();
        settings->addProxy(
            ZProxyInfo::proxyWithScheme(ZTestString("http").get(), ZTestString("A").get(), 80, nullptr, nullptr).get());
        ZProxySettings::setCurrentSettings(settings.get());
    }
    isDone = true;
    for (std::thread& reader : readers)
        reader.join();
    ZRef<ZProxySettings> current = ZProxySettings::currentSettings();
    ASSERT_TRUE(current);
    ZRef<ZProxyInfo> answer = current->proxyForScheme(ZTestString("http").get());
    ASSERT_TRUE(answer);
    EXPECT_STREQ(answer->host()->UTF8String(), "A");
    ZProxySettings::setCurrentSettings(nullptr);
    EXPECT_FALSE(ZProxySettings::currentSettings());
}

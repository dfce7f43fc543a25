#include "PlatformBackends/ArborModules/Reports/ZDefenderReportLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Support/ZLogCapture.h"

namespace {

ZRef<ZDefenderReportLinux> reportOn(const std::string& path) {
    return ZDefenderReportLinux::createWithLibrary(ZString::stringWithUTF8String(path.c_str()).get());
}

// The report as "uid enabled", or "null".
std::string describe(ZObject* result) {
    ZDictionary* d = ZConformsTo<ZDictionary>(result);
    if (!d)
        return "null";
    ZRef<ZString> uid = d->stringForKey(ZString::constant(kZReportUIDKey).get());
    ZRef<ZNumber> isEnabled = d->numberForKey(ZString::constant(kZSystemReportDefenderEnabled).get());
    return std::string(uid ? uid->UTF8String() : "-") + " " +
           (isEnabled ? (isEnabled->boolValue() ? "true" : "false") : "-");
}

TEST(ZDefenderReportLinux, AnswersOfTheClientLibrary) {
    const struct {
        const char* setting;
        const char* result;
        const char* line;  // a log line the call writes, or null
    } cases[] = {
        {"on", "kZSystemReportDefenderUID true", nullptr},
        {"off", "kZSystemReportDefenderUID false", nullptr},
        {"on open-fails", "kZSystemReportDefenderUID true", "failed to open defender handle with error 0x80004005."},
        {"off close-fails", "kZSystemReportDefenderUID false", "failed to close defender handle with error 0x80070006."},
        {"on status-fails", "null", "failed to check Windows Defender status with error 0x80070005."},
    };
    ZRef<ZDefenderReportLinux> report = reportOn(TELVANE_FAKE_ANTIMALWARE_CLIENT);
    ASSERT_TRUE(report->isLoaded());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_EQ(setenv("TELVANE_FAKE_ANTIMALWARE", c.setting, 1), 0);
        ZLogCapture log;
        EXPECT_EQ(describe(report->report().get()), c.result);
        if (c.line) {
            EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("failed"), std::string::npos) << log.text();
        }
    }
    ASSERT_EQ(unsetenv("TELVANE_FAKE_ANTIMALWARE"), 0);
}

TEST(ZDefenderReportLinux, MissingOrNotAbsoluteLibraryIsNullAfterOneLine) {
    const std::string fake = TELVANE_FAKE_ANTIMALWARE_CLIENT;
    const std::string folder = fake.substr(0, fake.rfind('/'));
    const std::string relative = "." + fake.substr(fake.rfind('/'));
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    // From the fake's folder, "./<file>" would load it: a relative path must
    // still be refused.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    for (const std::string& path : {fake + ".missing", relative, std::string()}) {
        SCOPED_TRACE(path);
        ZLogCapture log;
        ZRef<ZDefenderReportLinux> report = reportOn(path);
        EXPECT_FALSE(report->isLoaded());
        EXPECT_EQ(describe(report->report().get()), "null");
        EXPECT_EQ(describe(report->report().get()), "null");
        // One line, at construction.
        const std::string lines = log.text();
        EXPECT_NE(lines.find("failed to load library."), std::string::npos) << lines;
        EXPECT_EQ(lines.find('\n'), lines.size() - 1) << lines;
    }
    ASSERT_EQ(chdir(previous), 0);
}

}  // namespace

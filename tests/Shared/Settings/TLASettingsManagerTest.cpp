#include "Shared/Settings/TLASettingsManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyListINI.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }
ZRef<ZObject> num(int64_t v) { return ZNumber::numberWithLongLong(v); }
ZRef<ZObject> flag(bool v) { return ZNumber::numberWithBool(v); }
ZRef<ZObject> text(const char* v) { return S(v); }
ZRef<ZObject> list(std::initializer_list<ZRef<ZObject>> items) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const ZRef<ZObject>& item : items)
        EXPECT_TRUE(array->addObject(item.get()).ok());
    return array;
}

struct Entry {
    const char* key;
    ZRef<ZObject> value;
};

ZRef<ZMutableDictionary> dictionaryOf(const std::vector<Entry>& entries) {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    for (const Entry& entry : entries)
        EXPECT_TRUE(dictionary->setObjectForKey(entry.value.get(), S(entry.key).get()).ok());
    return dictionary;
}

std::string textOf(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "(null)";
}

// The entries of a dictionary as "key=value" lines sorted by key, values by
// their description: how the tables compare results.
std::string linesOf(const ZDictionary* dictionary) {
    if (!dictionary)
        return "(null)";
    std::vector<std::string> lines;
    ZDictionaryIterator entries(dictionary, /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> k = entries.nextPair(value))
        lines.push_back(ZTestText(k->description()) + "=" + ZTestText(value->description()));
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

std::string sourceFile(const std::string& name) {
    const char* dir = getenv("TELVANE_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/tests/Shared/Settings/" + name;
}

// The whole record as the Export command hands it over: the permissions as
// top-level keys and the services filled in.
ZRef<ZMutableDictionary> fullSettings() {
    return dictionaryOf({
        {kTLAgentShouldStart, flag(true)},
        {kTLAgentACL, list({text("a@example.com"), text("b@example.com")})},
        {"system_reporting", flag(true)},
        {"system_actions", flag(false)},
        {"remote_console", flag(true)},
        {"screenshot", flag(true)},
        {"location_reporting", flag(false)},
        {kTLAgentAccessCodeMode, num(1)},
        {kTLAgentAccessCodeExpirationTimeout, num(-1)},
        {kTLAgentAccessCode, text("57.harbor_mix.90")},
        {kTLAgentAccessCodeLastUpdateTS, ZNumber::numberWithDouble(12345.5)},
        {kTLAgentSettingTLP2, flag(true)},
        {kTLAgentSettingTLPFT, flag(true)},
        {kTLAgentSettingPublishBonjour, flag(false)},
        {kTLAgentSettingEnableVNC, flag(true)},
        {kTLAgentSettingVNCPort, num(5900)},
        {kTLAgentSettingEnableScreenSharing, flag(true)},
        {kTLAgentSettingEnableRDP, flag(false)},
        {kTLAgentSettingRDPPort, num(3389)},
        {kTLAgentSettingProxyMode, text("custom")},
        {kTLAgentSettingProxyHost, text("127.0.0.1")},
        {kTLAgentSettingProxyPort, num(45678)},
        {kTLAgentSettingProxyUsername, text("user")},
        {kTLAgentSettingProxyPassword, text("s3cret")},
        {kTLAgentSettingHideTrayIcon, flag(false)},
        {kTLAgentSettingCheckForUpdates, flag(true)},
        {"auto_update", flag(true)},
        {kTLAgentSettingEnableConnectionInformer, flag(true)},
        {kTLAgentSettingCheckCADOnStartup, flag(true)},
        {kTLAgentSettingPasswordType, text("password")},
        {kTLAgentSettingPasswordHash, text("733dff238f58137741f571ac5f8841bb69a28f54af70a375fcd06b431e49013a")},
        {kTLAgentSettingAllowTrustedWithoutAuth, flag(false)},
        {kTLAgentSettingAllowAskForConsent, flag(true)},
        {kTLAgentSettingLockOnConsoleDisconnect, flag(false)},
        {kTLAgentSettingAllowAdminConnectAnySession, flag(true)},
        {kTLAgentSettingAllowSessionCreation, flag(false)},
        {kTLAgentSettingForceSingleSession, flag(false)},
        {kTLAgentSettingDisableOpenCL, flag(false)},
        {kTLAgentSettingDisableHWH264, flag(false)},
        {kTLAgentSettingDisableDD, flag(false)},
        {kTLAgentSettingDisableDemoforge, flag(false)},
        {kTLAgentSettingGSURL1New, text("https://gateway.telvane.com/")},
        {kTLAgentSettingAppcastURL, text(TLAgentDefaultsAgent::kAppcastURL)},
        {kTLAgentSettingAppcastCheckInterval, num(21600)},
        {kTLAgentSettingListenUDPPorts, list({num(5900), num(5901)})},
        {kTLAgentSettingListenTCPPorts, list({num(5900)})},
        {kTLAgentSettingAdditionalCandidates, list({text("tcp://10.0.0.1:5900"), text("udp://10.0.0.1:5901")})},
        {kTLAgentSettingDirectPort, num(5850)},
        {kTLAgentSettingPermissions, dictionaryOf({{"rc", flag(true)}})},
    });
}

class TLASettingsManagerTest : public ::testing::Test {
protected:
    ZRef<ZMutableDictionary> import(const std::string& fileText, TLASettingsManager* manager) {
        ZRef<ZData> data = ZData::dataWithBytes(fileText.data(), fileText.size());
        return manager->importFromData(data.get(), m_defaults.get());
    }

    ZTemporaryDirectory m_directory;
    ZRef<TLAgentDefaultsAgent> m_defaults = TLAgentDefaultsAgent::create();
};

TEST_F(TLASettingsManagerTest, ExportOfTheFullRecordIsTheExpectedFile) {
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    manager->setSettings(fullSettings().get());
    std::string exported = textOf(manager->exportData().get());
    EXPECT_EQ(exported, ZReadFile(sourceFile("full.tlasettings")));
    EXPECT_NE(exported.substr(0, 3), "\xEF\xBB\xBF");
    // Every line ends with CR LF, and no CR stands alone.
    for (size_t at = exported.find('\n'); at != std::string::npos; at = exported.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && exported[at - 1] == '\r') << at;
}

TEST_F(TLASettingsManagerTest, ExportWritesAnOwnerOnlyFileInOneStep) {
    std::string path = m_directory / "out.tlasettings";
    ASSERT_TRUE(ZWriteFile(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    manager->setSettings(fullSettings().get());
    ASSERT_TRUE(manager->exportToFile(ZTestString(path).get()).ok());
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old
    EXPECT_EQ(ZReadFile(path), textOf(manager->exportData().get()));
    EXPECT_FALSE(manager->exportToFile(ZTestString(m_directory / "missing/out.tlasettings").get()).ok());
}

// Python's configparser, set to this format, reads every key back.
TEST_F(TLASettingsManagerTest, ConfigParserReadsTheExportBack) {
    std::string path = m_directory / "full.tlasettings";
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    manager->setSettings(fullSettings().get());
    ASSERT_TRUE(manager->exportToFile(ZTestString(path).get()).ok());
    std::string program = m_directory / "read.py";
    ASSERT_TRUE(ZWriteFile(program, R"PY(
import configparser, sys
text = open(sys.argv[1], 'rb').read()
assert not text.startswith(b'\xef\xbb\xbf')
parser = configparser.ConfigParser(interpolation=None, delimiters=('=',))
parser.optionxform = str
parser.read_string('[settings]\n' + text.decode('utf-8'))
for key, value in parser.items('settings'):
    print(key + '=' + value)
)PY"));
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + program + " " + path);
    ASSERT_TRUE(peer.ok);
    // The same texts as our own reader finds, key for key.
    ZRef<ZData> file = ZData::dataWithContentsOfFile(ZTestString(path).get());
    ZRef<ZMutableDictionary> ours = ZPropertyListINI::propertyListWithData(file.get(), nullptr);
    ASSERT_TRUE(ours);
    std::vector<std::string> lines = peer.lines();
    EXPECT_EQ(lines.size(), 45u);  // 46 keys, less the dropped one and the unused expiration, plus direct_port
    EXPECT_EQ(lines.size(), ours->count());
    for (const std::string& line : lines) {
        size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        ZRef<ZObject> value = ours->objectForKey(S(line.substr(0, equals).c_str()).get());
        EXPECT_EQ(value ? ZTestText(value->description()) : "absent", line.substr(equals + 1)) << line;
    }
}

TEST_F(TLASettingsManagerTest, ExportLeavesOutIncompleteAccessCodesAndDroppedKeys) {
    struct Case {
        const char* name;
        std::vector<Entry> settings;
        const char* entries;  // the file's entries, after the header
    };
    const Case cases[] = {
        {"custom without a code", {{kTLAgentAccessCodeMode, num(1)}, {kTLAgentAccessCode, text("")}}, ""},
        {"auto without a known expiration",
         {{kTLAgentAccessCodeMode, num(0)}, {kTLAgentAccessCodeExpirationTimeout, num(7200)}},
         ""},
        {"auto, never", {{kTLAgentAccessCodeMode, num(0)}, {kTLAgentAccessCodeExpirationTimeout, num(-1)}},
         "access_code_type=auto\r\naccess_code_expiration_time=never\r\n"},
        {"disabled keeps its code out", {{kTLAgentAccessCodeMode, num(2)}, {kTLAgentAccessCode, text("abcd")}},
         "access_code_type=disabled\r\n"},
        {"a mode without a word", {{kTLAgentAccessCodeMode, num(5)}}, ""},
        {"a mode that is no number", {{kTLAgentAccessCodeMode, text("1")}, {kTLAgentAccessCode, text("abcd")}}, ""},
        {"dropped keys", {{"remote_console", flag(true)}, {kTLAgentAccessCodeLastUpdateTS, num(5)}}, ""},
        {"lists that are no arrays", {{kTLAgentSettingListenUDPPorts, text("5900")}}, ""},
        {"a value with a line break is refused", {{kTLAgentSettingProxyHost, text("h\r\ninjected=1")}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLASettingsManager> manager = TLASettingsManager::create();
        manager->setSettings(dictionaryOf(c.settings).get());
        std::string exported = textOf(manager->exportData().get());
        const std::string header = "; \r\n; Telvane Agent settings\r\n;\r\n";
        ASSERT_EQ(exported.substr(0, header.size()), header);
        std::string entries = exported.substr(header.size());
        // Drop the empty lines and the help comments.
        std::string kept;
        for (size_t start = 0; start < entries.size();) {
            size_t end = entries.find("\r\n", start);
            std::string line = entries.substr(start, end - start);
            if (!line.empty() && line[0] != ';')
                kept += line + "\r\n";
            start = end + 2;
        }
        EXPECT_EQ(kept, c.entries);
    }
}

TEST_F(TLASettingsManagerTest, ImportValidatesAsATable) {
    const char* always = "enable_cloud_connections=true\nenable_direct_connections=false\n";
    struct Case {
        const char* file;
        const char* error;  // null: success
        int64_t line;
        const char* values;  // sorted "key=value" lines of the result
    };
    const std::string defaults = std::string(always) + "settings_password_type=admin\n";
    const Case cases[] = {
        {"", nullptr, -1, nullptr},
        {"; only\r\n;comments\r\n\r\n", nullptr, -1, nullptr},
        {"access_code_type=Custom\naccess_code_value=abcd\n", nullptr, -1,
         "kTLAgentAccessCode=abcd\nkTLAgentAccessCodeMode=1\n"},
        {"access_code_type=custom\naccess_code_value=abc\n", "Bad or missing access code value", -1, nullptr},
        {"access_code_type=custom\naccess_code_value= ab cd \n", nullptr, -1,
         "kTLAgentAccessCode= ab cd \nkTLAgentAccessCodeMode=1\n"},
        {"access_code_type=auto\n", "Bad access code timeout value", -1, nullptr},
        {"access_code_type=AUTO\naccess_code_expiration_time=1 Week\n", nullptr, -1,
         "kTLAgentAccessCodeExpirationTimeout=604800\nkTLAgentAccessCodeMode=0\n"},
        {"access_code_type=auto\naccess_code_expiration_time=never\n", nullptr, -1,
         "kTLAgentAccessCodeExpirationTimeout=-1\nkTLAgentAccessCodeMode=0\n"},
        {"access_code_type=disabled\naccess_code_value=x\n", nullptr, -1, "kTLAgentAccessCodeMode=2\n"},
        {"access_code_value=abcd\n", "Bad access code mode value", -1, nullptr},
        {"access_code_type=true\n", "Bad access code mode value", -1, nullptr},
        {"proxy_mode=custom\nproxy_host=  proxy.lan  \nproxy_port=1080\n", nullptr, -1,
         "proxy_host=proxy.lan\nproxy_mode=custom\nproxy_password=\nproxy_port=1080\nproxy_username=\n"},
        {"proxy_mode=custom\nproxy_port=1080\n", "Missing proxy host value", -1, nullptr},
        {"proxy_mode=custom\nproxy_host=h\nproxy_port=65536\n", "Bad or missing proxy port value", -1, nullptr},
        {"proxy_mode=custom\nproxy_host=h\nproxy_port=18446744073709552616\n", "Bad or missing proxy port value", -1,
         nullptr},
        {"proxy_mode=none\nproxy_host=h\n", nullptr, -1, "proxy_mode=none\n"},
        {"proxy_mode=system\n", "Please specify custom proxy", -1, nullptr},
        {"proxy_host=h\n", "Bad proxy mode value", -1, nullptr},
        {"enable_vnc=true\nvnc_port=0\n", "Bad or missing VNC port value", -1, nullptr},
        {"enable_vnc=false\nvnc_port=0\n", nullptr, -1, ""},
        {"enable_vnc=true\nvnc_port=5900\nenable_rdp=true\n", "Bad or missing RDP port value", -1, nullptr},
        {"enable_vnc=true\nvnc_port=5900\nenable_rdp=true\nrdp_port=3389\n", nullptr, -1,
         "enableRDP=true\nenableVNC=true\nkTLAgentSettingRDPPort=3389\nvncPort=5900\n"},
        {"listen_udp_ports=5900,5901\n", nullptr, -1, "listen_udp_ports=[ZMutableArray:5900, 5901]\n"},
        {"listen_udp_ports=5900,,5901\n", "Bad UDP port list", -1, nullptr},
        {"listen_tcp_ports=x\n", "Bad TCP port list", -1, nullptr},
        {"additional_candidates=tcp://a:1, udp://b:2\n", nullptr, -1,
         "additional_candidates=[ZMutableArray:tcp://a:1, udp://b:2]\n"},
        {"additional_candidates=tcp://a:99999\n", "Bad candidates list", -1, nullptr},
        {"gs_url=https://gw.example/\n", nullptr, -1, "kTLAgentSettingGSURL1New=https://gw.example/\n"},
        {"gs_url=http://[::1\n", "Bad gateway url value", -1, nullptr},
        {"direct_port=abc\n", nullptr, -1, "direct_port=0\n"},
        {"direct_port=99999999999999999999\n", nullptr, -1, "direct_port=0\n"},
        {"direct_port=6000\n", nullptr, -1, "direct_port=6000\n"},
        {"appcast_check_interval=3600\n", nullptr, -1, "kTLAgentSettingAppcastCheckInterval=3600\n"},
        {"appcast_check_interval=4294967296\n", nullptr, -1, "kTLAgentSettingAppcastCheckInterval=0\n"},
        {"trusted_users=a@x, b@x\n", nullptr, -1, "kTLAgentACL=[ZMutableArray:a@x,  b@x]\n"},
        {"enable_screenshots=true\nenable_tlp=false\n", nullptr, -1, "kTLAgentSettingTLP2=false\nscreenshot=true\n"},
        {"allow_direct_tcp = true\n", nullptr, -1, "allow_direct_tcp=true\n"},
        {"enable_remote_console=true\naccessCodeLastUpdateTS=5\n", nullptr, -1, ""},
        {"settings_password_type=password\n", "Missing settings password hash value", -1, nullptr},
        {"settings_password_type=password\nsettings_password_hash=00ff\n", nullptr, -1,
         "settings_password_hash=00ff\nsettings_password_type=password\n"},
        {"settings_password_type=root\n", "Please specify 'none', 'admin' or 'password' as settings password type",
         -1, nullptr},
        {"settings_password_hash=00ff\n", "Please specify 'none', 'admin' or 'password' as settings password type",
         -1, nullptr},
        {"settings_password_type=none\n", nullptr, -1, "settings_password_type=none\n"},
        {"k=v\nk=w\n", nullptr, -1, "k=w\n"},
        // Lines that are no entry: their number counts every line.
        {"; \r\n; Telvane Agent settings\r\n;\r\n\r\n[general]\r\nk=v\r\n", TLASettingsManager::kParseError, 5,
         nullptr},
        {"k=v\n=v\n", TLASettingsManager::kParseError, 2, nullptr},
        {"k=v\nno equals sign\n", TLASettingsManager::kParseError, 2, nullptr},
        {"k=\xff\xfe\n", TLASettingsManager::kParseError, -1, nullptr},
        {"k=\xc0\xaf\n", TLASettingsManager::kParseError, -1, nullptr},           // overlong "/"
        {"k=\xed\xa0\x80\n", TLASettingsManager::kParseError, -1, nullptr},       // a surrogate
        {"k=\xf4\x90\x80\x80\n", TLASettingsManager::kParseError, -1, nullptr},  // past U+10FFFF
        {"k=\xe2\x82", TLASettingsManager::kParseError, -1, nullptr},             // cut short
        {"k=\xe2\x82\xac \xf0\x9f\x98\x80\n", nullptr, -1, "k=\xe2\x82\xac \xf0\x9f\x98\x80\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZRef<TLASettingsManager> manager = TLASettingsManager::create();
        ZRef<ZMutableDictionary> result = import(c.file, manager.get());
        EXPECT_EQ(ZTestText(manager->lastError()), c.error ? c.error : "(null)");
        EXPECT_EQ(manager->lastErrorLine(), c.line);
        if (!c.error) {
            ASSERT_TRUE(result);
            // The values, less the three that only come from the defaults
            // here.
            for (const char* fromDefaults : {kTLAgentSettingEnableCloudConnections,
                                             kTLAgentSettingEnableDirectConnections})
                EXPECT_TRUE(result->objectForKey(S(fromDefaults).get())) << fromDefaults;
            std::string all = linesOf(result.get());
            if (!c.values) {
                EXPECT_EQ(all, defaults);
                continue;
            }
            for (const char* fromDefaults : {"enable_cloud_connections=true\n", "enable_direct_connections=false\n",
                                             "settings_password_type=admin\n"}) {
                size_t at = all.find(fromDefaults);
                if (at != std::string::npos)
                    all.erase(at, strlen(fromDefaults));
            }
            EXPECT_EQ(all, c.values);
        } else {
            EXPECT_FALSE(result);
        }
    }
}

TEST_F(TLASettingsManagerTest, ReachabilityNeverEndsWithBothWaysOff) {
    struct Case {
        const char* file;
        bool isCloudOn;
        bool isDirectOn;
    };
    const Case cases[] = {
        {"enable_cloud_connections=false\nenable_direct_connections=false\n", true, false},
        {"enable_cloud_connections=false\nenable_direct_connections=true\n", false, true},
        {"enable_cloud_connections=true\nenable_direct_connections=true\n", true, true},
        {"enable_direct_connections=true\n", true, true},
        {"enable_cloud_connections=false\n", true, false},
        {"enable_cloud_connections= false\nenable_direct_connections=true\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZRef<TLASettingsManager> manager = TLASettingsManager::create();
        ZRef<ZMutableDictionary> result = import(c.file, manager.get());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->boolForKey(S(kTLAgentSettingEnableCloudConnections).get()), c.isCloudOn);
        EXPECT_EQ(result->boolForKey(S(kTLAgentSettingEnableDirectConnections).get()), c.isDirectOn);
    }
}

TEST_F(TLASettingsManagerTest, BadFilesGetTheParseErrorNeverAValue) {
    struct Case {
        const char* name;
        std::string file;
        const char* error;
        int64_t line;
    };
    const std::string longLine = "k=" + std::string(10 * 1024 * 1024, 'x') + "\n";
    const Case cases[] = {
        {"a NUL byte", std::string("k=a\0b\n", 6), TLASettingsManager::kParseError, -1},
        {"UTF-16", std::string("\xff\xfek\0=\0v\0", 8), TLASettingsManager::kParseError, -1},
        {"a 10 MB line with no entry", std::string(10 * 1024 * 1024, 'x'), TLASettingsManager::kParseError, 1},
        {"a 10 MB port", "vnc_port=" + std::string(10 * 1024 * 1024, '9') + "\nenable_vnc=true\n",
         "Bad or missing VNC port value", -1},
        {"a 10 MB value", longLine, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLASettingsManager> manager = TLASettingsManager::create();
        ZRef<ZMutableDictionary> result = import(c.file, manager.get());
        EXPECT_EQ(ZTestText(manager->lastError()), c.error ? c.error : "(null)");
        EXPECT_EQ(manager->lastErrorLine(), c.line);
        EXPECT_EQ(result != nullptr, c.error == nullptr);
    }

    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    EXPECT_FALSE(manager->importFromFile(ZTestString(m_directory / "missing.tlasettings").get(), m_defaults.get()));
    EXPECT_EQ(ZTestText(manager->lastError()), TLASettingsManager::kParseError);
    EXPECT_EQ(manager->lastErrorLine(), -1);
}

TEST_F(TLASettingsManagerTest, ImportWarnsOfBooleansWrittenAsText) {
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    ZDebugCapture log;
    ZRef<ZMutableDictionary> result = import("allow_direct_tcp = true\nallow_direct_udp=false\n", manager.get());
    ASSERT_TRUE(result);
    EXPECT_EQ(ZTestText(result->stringForKey(S(kTLAgentSettingAllowDirectTCP).get())), "true");
    EXPECT_EQ(log.count("allow_direct_tcp is imported as a text"), 1u);
    EXPECT_EQ(log.count("allow_direct_udp"), 0u);
}

TEST_F(TLASettingsManagerTest, ExportThenImportGivesTheSettingsBack) {
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    manager->setSettings(fullSettings().get());
    std::string path = m_directory / "round.tlasettings";
    ASSERT_TRUE(manager->exportToFile(ZTestString(path).get()).ok());
    ZRef<ZMutableDictionary> result = manager->importFromFile(ZTestString(path).get(), m_defaults.get());
    ASSERT_TRUE(result) << ZTestText(manager->lastError());
    ZRef<ZMutableDictionary> expected = fullSettings();
    // What the file does not carry: the dropped keys, the expiration of a
    // custom code, the permissions dictionary, and the port of a service
    // that is off.
    for (const char* gone : {"remote_console", kTLAgentAccessCodeLastUpdateTS, kTLAgentAccessCodeExpirationTimeout,
                             kTLAgentSettingPermissions, kTLAgentSettingEnableRDP, kTLAgentSettingRDPPort})
        expected->removeObjectForKey(S(gone).get());
    // Filled in from the defaults.
    ASSERT_TRUE(expected->setObjectForKey(flag(true).get(), S(kTLAgentSettingEnableCloudConnections).get()).ok());
    ASSERT_TRUE(expected->setObjectForKey(flag(false).get(), S(kTLAgentSettingEnableDirectConnections).get()).ok());
    EXPECT_EQ(linesOf(result.get()), linesOf(expected.get()));
}

}  // namespace

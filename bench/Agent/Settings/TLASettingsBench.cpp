// The settings lock's hash and the settings file against their natural
// peers, in the same run.
//
// Hash: TLASettingsAuthController::passwordHash (PBKDF2-HMAC-SHA256, 5000
// iterations, 32 bytes, as hex) against OpenSSL's own KDF interface with the
// same parameters, the one "openssl kdf PBKDF2" drives (called in-process, so
// that no program start is timed). "ratio" is ours over OpenSSL's time (goal
// about 1).
//
// File: exporting the whole settings to the file's text and importing that
// text again, against Python's configparser writing the same entries to a
// string and reading them back (Debian's /usr/bin/python3, timed by itself
// over the same number of rounds). "ratio" is ours over Python's time.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLASettingsAuthController.h"
#include "Shared/Settings/TLASettingsManager.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void quiet(void*, const char*, size_t) {}

ZRef<ZString> str(const char* text) { return ZString::stringWithUTF8String(text); }

std::string opensslHash(const std::string& password) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (!context)
        return "";
    char digest[] = "SHA256";
    char salt[] = "ambermoorlit";
    unsigned int iterations = 5000;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt - 1),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_end(),
    };
    unsigned char key[32];
    bool isDerived = EVP_KDF_derive(context, key, sizeof key, params) == 1;
    EVP_KDF_CTX_free(context);
    if (!isDerived)
        return "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : key) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

void BM_PasswordHashVersusOpenSSL(benchmark::State& state) {
    ZRef<ZString> password = str("secret");
    ZRef<ZString> ours = TLASettingsAuthController::passwordHash(password.get());
    if (!ours || opensslHash("secret") != ours->UTF8String()) {
        state.SkipWithError("the hashes differ");
        return;
    }
    double oursTime = 0;
    double peerTime = 0;
    for (auto _ : state) {
        double start = now();
        benchmark::DoNotOptimize(TLASettingsAuthController::passwordHash(password.get()));
        double middle = now();
        benchmark::DoNotOptimize(opensslHash("secret"));
        double end = now();
        oursTime += middle - start;
        peerTime += end - middle;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursTime / n * 1e6;
    state.counters["openssl_us"] = peerTime / n * 1e6;
    state.counters["ratio"] = peerTime > 0 ? oursTime / peerTime : 0;
}
BENCHMARK(BM_PasswordHashVersusOpenSSL)->Unit(benchmark::kMicrosecond);

// The whole settings as the agent's Export command hands them over.
ZRef<ZMutableDictionary> fullSettings() {
    ZRef<ZMutableDictionary> settings = ZMutableDictionary::dictionary();
    const char* flags[] = {"kTLAgentShouldStart", "system_reporting", "system_actions", "screenshot",
                           "location_reporting", "kTLAgentSettingTLP2", "kTLAgentSettingTLPFT", "publish_bonjour",
                           "enableVNC", "enable_screen_sharing", "enableRDP", "hide_tray_icon_if_not_controlled",
                           "check_for_updates_automatically", "auto_update", "enable_connection_informer",
                           "check_on_startup_if_CAD_enabled", "allow_trusted_without_auth",
                           "allow_ask_for_tarn_or_ft", "lock_screen_on_console_session_disconnect",
                           "allow_admin_connect_any_tarn_session", "allow_tarn_session_creation",
                           "force_single_tarn_session", "disable_opencl", "disable_hw_h264", "disable_dd",
                           "disable_demoforge"};
    bool value = true;
    for (const char* flag : flags) {
        (void)settings->setBoolForKey(value, str(flag).get());  // only allocation fails
        value = !value;
    }
    const std::pair<const char*, const char*> texts[] = {
        {"kTLAgentAccessCode", "57.harbor_mix.90"},
        {"proxy_mode", "custom"},
        {"proxy_host", "127.0.0.1"},
        {"proxy_username", "user"},
        {"proxy_password", "s3cret"},
        {"settings_password_type", "password"},
        {"settings_password_hash", "733dff238f58137741f571ac5f8841bb69a28f54af70a375fcd06b431e49013a"},
        {"kTLAgentSettingGSURL1New", "https://gateway.telvane.com/"},
        {"kTLAgentSettingAppcastURL", "https://download.telvane.com/agent-win/appcast_64.xml"},
    };
    for (const auto& [key, text] : texts)
        (void)settings->setObjectForKey(str(text).get(), str(key).get());
    const std::pair<const char*, int64_t> numbers[] = {
        {"kTLAgentAccessCodeMode", 1}, {"vncPort", 5900}, {"kTLAgentSettingRDPPort", 3389},
        {"proxy_port", 45678}, {"kTLAgentSettingAppcastCheckInterval", 21600}, {"direct_port", 5850},
    };
    for (const auto& [key, number] : numbers)
        (void)settings->setIntegerForKey(number, str(key).get());
    (void)settings->setObjectForKey(
        ZArray::arrayWithObjects({str("a@example.com").get(), str("b@example.com").get()}).get(),
        str("kTLAgentACL").get());
    (void)settings->setObjectForKey(
        ZArray::arrayWithObjects({ZNumber::numberWithInt(5900).get(), ZNumber::numberWithInt(5901).get()}).get(),
        str("listen_udp_ports").get());
    (void)settings->setObjectForKey(ZArray::arrayWithObjects({ZNumber::numberWithInt(5900).get()}).get(),
                                    str("listen_tcp_ports").get());
    (void)settings->setObjectForKey(
        ZArray::arrayWithObjects({str("tcp://10.0.0.1:5900").get(), str("udp://10.0.0.1:5901").get()}).get(),
        str("additional_candidates").get());
    return settings;
}

constexpr char kPythonPeer[] = R"PY(
import configparser, io, sys, time
text = open(sys.argv[1], encoding='utf-8').read()
rounds = int(sys.argv[2])
entries = configparser.ConfigParser(interpolation=None, delimiters=('=',))
entries.optionxform = str
entries.read_string('[settings]\n' + text)
start = time.perf_counter()
for _ in range(rounds):
    writer = configparser.ConfigParser(interpolation=None, delimiters=('=',))
    writer.optionxform = str
    writer['settings'] = dict(entries['settings'])
    out = io.StringIO()
    writer.write(out)
    reader = configparser.ConfigParser(interpolation=None, delimiters=('=',))
    reader.optionxform = str
    reader.read_string(out.getvalue())
    assert len(reader['settings']) == len(entries['settings'])
print((time.perf_counter() - start) / rounds)
)PY";

// Seconds per round of configparser writing and reading the file's entries.
double pythonRound(const std::string& fileText, int rounds) {
    char directory[] = "/tmp/telvane-bench-XXXXXX";
    if (!mkdtemp(directory))
        return 0;
    std::string file = std::string(directory) + "/full.tlasettings";
    std::string program = std::string(directory) + "/peer.py";
    double seconds = 0;
    FILE* out = std::fopen(file.c_str(), "wb");
    FILE* script = std::fopen(program.c_str(), "wb");
    if (out && script) {
        std::fwrite(fileText.data(), 1, fileText.size(), out);
        std::fwrite(kPythonPeer, 1, sizeof kPythonPeer - 1, script);
    }
    if (out)
        std::fclose(out);
    if (script)
        std::fclose(script);
    std::string command = "/usr/bin/python3 " + program + " " + file + " " + std::to_string(rounds);
    if (FILE* pipe = popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1)
            seconds = 0;
        if (pclose(pipe) != 0)
            seconds = 0;
    }
    std::remove(file.c_str());
    std::remove(program.c_str());
    rmdir(directory);
    return seconds;
}

void BM_ExportImportVersusConfigParser(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    ZDebugSetLevel(0);
    ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
    ZRef<ZMutableDictionary> settings = fullSettings();
    ZRef<TLASettingsManager> probe = TLASettingsManager::create();
    probe->setSettings(settings.get());
    ZRef<ZData> file = probe->exportData();
    if (!file || !probe->importFromData(file.get(), defaults.get())) {
        state.SkipWithError("the full file does not import");
        return;
    }
    double start = now();
    for (auto _ : state) {
        ZRef<TLASettingsManager> manager = TLASettingsManager::create();
        manager->setSettings(settings.get());
        ZRef<ZData> text = manager->exportData();
        benchmark::DoNotOptimize(manager->importFromData(text.get(), defaults.get()));
    }
    double ours = (now() - start) / static_cast<double>(state.iterations());
    double python =
        pythonRound(std::string(static_cast<const char*>(file->bytes()), file->length()),
                    static_cast<int>(std::min<int64_t>(state.iterations(), 20000)));
    state.counters["ours_us"] = ours * 1e6;
    state.counters["configparser_us"] = python * 1e6;
    state.counters["ratio"] = python > 0 ? ours / python : 0;
}
BENCHMARK(BM_ExportImportVersusConfigParser)->Unit(benchmark::kMicrosecond);

}  // namespace

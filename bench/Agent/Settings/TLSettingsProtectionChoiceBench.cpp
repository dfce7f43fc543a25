// The old-password check of the settings dialog's password editor, which
// runs on every keystroke: TLSettingsProtectionChoice::checkOldPassword with
// nothing pending goes through the settings lock (a fresh settings copy and
// PBKDF2-HMAC-SHA256 of the typed text, 5000 iterations) to the stored hash.
// Its peer is OpenSSL's own KDF with the same parameters, the interface
// "openssl kdf PBKDF2" drives (called in-process, so that no program start
// is timed). "ratio" is ours over OpenSSL's time (goal about 1); "ours_ms"
// is the time per keystroke (goal under 16).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <chrono>
#include <string>

#include "Shared/Settings/TLASettingsAuthController.h"
#include "Agent/Settings/TLASettingsAuthControllerLinux.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLSettingsProtectionChoice.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool opensslDerive(const std::string& password, unsigned char (&key)[32]) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (!context)
        return false;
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
    const bool isDerived = EVP_KDF_derive(context, key, sizeof key, params) == 1;
    EVP_KDF_CTX_free(context);
    return isDerived;
}

void BM_OldPasswordCheckVersusOpenSSL(benchmark::State& state) {
    ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
    ZRef<ZString> stored = TLASettingsAuthController::passwordHash(ZString::stringWithUTF8String("secret").get());
    ZMutableDictionary* record = agent->m_settings->settings();
    (void)record->setObjectForKey(ZString::constant("password").get(), ZString::constant(kTLAgentSettingPasswordType).get());
    (void)record->setObjectForKey(stored.get(), ZString::constant(kTLAgentSettingPasswordHash).get());
    ZRef<ZObject> made = TLASettingsAuthControllerLinux::create();
    ZRef<TLASettingsAuthController> lock(ZConformsTo<TLASettingsAuthController>(made.get()));
    if (!lock) {
        state.SkipWithError("no settings lock");
        return;
    }
    lock->setAgent(agent.get());
    ZRef<TLSettingsProtectionChoice> choice = TLSettingsProtectionChoice::create(lock.get());
    // A keystroke's text: the typed old password so far.
    ZRef<ZString> typed = ZString::stringWithUTF8String("secre");
    unsigned char key[32];
    if (!choice->checkOldPassword(ZString::stringWithUTF8String("secret").get()) ||
        choice->checkOldPassword(typed.get()) || !opensslDerive("secre", key)) {
        state.SkipWithError("the checks disagree");
        return;
    }
    double oursTime = 0;
    double peerTime = 0;
    for (auto _ : state) {
        const double start = now();
        benchmark::DoNotOptimize(choice->checkOldPassword(typed.get()));
        const double middle = now();
        benchmark::DoNotOptimize(opensslDerive("secre", key));
        const double end = now();
        oursTime += middle - start;
        peerTime += end - middle;
    }
    lock->setAgent(nullptr);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursTime / n * 1e3;
    state.counters["openssl_ms"] = peerTime / n * 1e3;
    state.counters["ratio"] = peerTime > 0 ? oursTime / peerTime : 0;
}
BENCHMARK(BM_OldPasswordCheckVersusOpenSSL)->Unit(benchmark::kMillisecond);

}  // namespace

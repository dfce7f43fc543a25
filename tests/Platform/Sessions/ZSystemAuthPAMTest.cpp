#include "Platform/Sessions/ZSystemAuthPAM.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Platform/Sessions/ZSystemSessionLinux.h"
#include "Platform/Sessions/ZSystemUserTokenPosix.h"
#include "Support/ZFirstFileMatching.h"
#include "Support/ZPamWrapperLock.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr const char kPamRole[] = "pam-check";

std::string computer() { return ZTestText(ZSystemSessionLinux::computerName().get()); }

// The checks the child makes: user, password, and (when not empty) the
// domain argument.
struct Check {
    std::string user;
    std::string password;
    std::string domain;
};

std::vector<Check> checks() {
    return {
        {"alice", "secret", ""},
        {"alice", "wrong", ""},
        {"alice", "Secret", ""},
        {"bob", "secret", ""},
        {".\\alice", "secret", ""},
        {computer() + "\\alice", "secret", ""},
        {"alice", "secret", computer()},
        {"CORP\\alice", "secret", ""},
        {"alice", "secret", "CORP"},
        {"alice@realm.example", "secret", ""},
        {"alice", "", ""},
        {"carol", "", ""},
    };
}

// In the child, under pam_wrapper: one line per check,
// "<result> <valid> <has token>".
TEST(ZSystemAuthPAMChild, ChecksInAChildUnderPamWrapper) {
    if (ZTestRole() != kPamRole)
        GTEST_SKIP() << "runs as the child of PasswordsAreCheckedThroughPAM";
    ZRef<ZSystemAuth> auth = ZSystemAuth::create();
    std::string lines;
    for (const Check& check : checks()) {
        bool isValid = true;
        ZRef<ZSystemUserToken> token;
        ZResult result = auth->authenticate(ZTestString(check.user).get(),
                                            check.domain.empty() ? nullptr : ZTestString(check.domain).get(),
                                            ZTestString(check.password).get(), &isValid, token);
        lines += std::to_string(result.code()) + " " + (isValid ? "1" : "0") + " " + (token ? "1" : "0") + "\n";
    }
    ssize_t written = write(STDOUT_FILENO, lines.data(), lines.size());
    ZPamWrapperLock::removeOwnFolder();
    // _exit: pam_wrapper's own allocations are not ours to report.
    _exit(written == static_cast<ssize_t>(lines.size()) ? 0 : 1);
}

class ZSystemAuthPAMTest : public ::testing::Test {
protected:
    // Runs the child against a service file of pam_matrix over a password
    // file, or over one that does not exist; answers its result lines.
    std::vector<std::string> runChild(bool hasPasswordFile) {
        std::string wrapper = ZFirstFileMatching("/usr/lib/*/libpam_wrapper.so");
        std::string matrix = ZFirstFileMatching("/usr/lib/*/pam_wrapper/pam_matrix.so");
        if (wrapper.empty() || matrix.empty())
            return {"no pam_wrapper"};
        ZTemporaryDirectory services;
        ZWriteFile(services / "passdb", "alice:secret:telvane\nbob:secret:other-service\n");
        std::string option = " passdb=" + (hasPasswordFile ? services / "passdb" : services / "missing");
        ZWriteFile(services / ZSystemAuthPAM::kServiceName,
                   "auth required " + matrix + option + "\naccount required " + matrix + option + "\n");
        // The sanitizer's runtime would insist on coming first.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        std::string asan = std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0";
        std::vector<std::pair<std::string, std::string>> variables{
            {"LD_PRELOAD", wrapper},
            {"PAM_WRAPPER", "1"},
            {"PAM_WRAPPER_SERVICE_DIR", services.path()},
            {"ASAN_OPTIONS", asan},
            // The sanitizers cannot run libraries opened with RTLD_DEEPBIND;
            // pam_wrapper reads this (misnamed) switch to open PAM without.
            {"UID_WRAPPER_DISABLE_DEEPBIND", "1"},
        };
        ZPamWrapperLock lock;
        if (!lock.isHeld())
            return {"no pam_wrapper lock"};
        ZSelfChild child;
        if (!ZStartSelf("ZSystemAuthPAMChild.ChecksInAChildUnderPamWrapper", kPamRole, variables, /*pipes=*/true,
                        child))
            return {"cannot start"};
        close(child.input);
        child.input = -1;
        std::string text;
        char chunk[1024];
        for (ssize_t n; (n = read(child.output, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(n));
        ZClosePipes(child);
        int code = ZWaitForChild(child.pid, 60);
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            if (!line.empty() && (line[0] == '-' || (line[0] >= '0' && line[0] <= '9')))
                lines.push_back(line);
        }
        if (code != 0)
            lines.push_back("exit " + std::to_string(code));
        return lines;
    }
};

TEST_F(ZSystemAuthPAMTest, IsTheRegisteredSystemAuth) {
    ZRef<ZSystemAuth> auth = ZSystemAuth::create();
    ASSERT_TRUE(auth);
    EXPECT_TRUE(ZConformsTo<ZSystemAuthPAM>(auth.get()));
}

// Against pam_matrix's password file (alice:secret for this service; bob
// only for another one), never a real account.
TEST_F(ZSystemAuthPAMTest, PasswordsAreCheckedThroughPAM) {
    if (ZFirstFileMatching("/usr/lib/*/pam_wrapper/pam_matrix.so").empty())
        GTEST_SKIP() << "pam_wrapper is not installed";
    std::vector<std::string> expected = {
        "0 1 0",    // right password; alice has no local account, so no token
        "-1 0 0",   // wrong password
        "-1 0 0",   // passwords are case-sensitive
        "-1 0 0",   // bob may not use this service (the account check)
        "0 1 0",    // this computer's domain, written "."
        "0 1 0",    // ... or by its name
        "0 1 0",    // ... or given as the domain argument
        "-1 0 0",   // another domain's alice is somebody else
        "-1 0 0",   // ... also when the domain comes as the argument
        "-1 0 0",   // a principal name is checked whole
        "-13 0 0",  // a blank password never passes
        "-13 0 0",
    };
    EXPECT_EQ(runChild(/*hasPasswordFile=*/true), expected);
}

TEST_F(ZSystemAuthPAMTest, AnUnreachableLoginServiceIsToldApart) {
    if (ZFirstFileMatching("/usr/lib/*/pam_wrapper/pam_matrix.so").empty())
        GTEST_SKIP() << "pam_wrapper is not installed";
    std::vector<std::string> lines = runChild(/*hasPasswordFile=*/false);
    ASSERT_EQ(lines.size(), checks().size());
    EXPECT_EQ(lines[0], "-10142 0 0");
    EXPECT_EQ(lines.back(), "-13 0 0");
}

TEST_F(ZSystemAuthPAMTest, BlankPasswordsAndEmptyNamesFailBeforePAMIsAsked) {
    ZRef<ZSystemAuth> auth = ZSystemAuth::create();
    struct Case {
        const char* user;
        const char* password;
        int32_t result;
    } cases[] = {
        {"root", nullptr, kZErrSystemAuthEmptyPassword},
        {"root", "", kZErrSystemAuthEmptyPassword},
        {nullptr, "secret", kZErrFail},
        {"", "secret", kZErrFail},
        {"CORP\\", "secret", kZErrFail},
    };
    for (const Case& c : cases) {
        bool isValid = true;
        ZRef<ZSystemUserToken> token = ZSystemUserTokenPosix::tokenWithHandle(ZAccessToken::processToken());
        ZRef<ZSystemUserToken> before = token;
        ZResult result = auth->authenticate(c.user ? ZTestString(c.user).get() : nullptr, nullptr,
                                            c.password ? ZTestString(c.password).get() : nullptr, &isValid, token);
        EXPECT_EQ(result, ZResult(c.result)) << (c.user ? c.user : "(null)");
        EXPECT_FALSE(isValid);
        EXPECT_EQ(token.get(), before.get());  // the caller's token is left as it was
    }
}

TEST_F(ZSystemAuthPAMTest, AccountNames) {
    struct Case {
        std::string user;
        const char* domain;
        std::string account;
    } cases[] = {
        {"alice", nullptr, "alice"},
        {".\\alice", nullptr, "alice"},
        {computer() + "\\alice", nullptr, "alice"},
        {"CORP\\alice", nullptr, "CORP\\alice"},
        {"alice@realm", nullptr, "alice@realm"},
        {"alice", "CORP", "CORP\\alice"},
        {"alice", ".", "alice"},
        {"alice", "", "alice"},
        {"a\\b", "CORP", "CORP\\a\\b"},
    };
    for (const Case& c : cases) {
        std::string domain = c.domain ? c.domain : "";
        std::string account;
        ASSERT_TRUE(ZSystemAuthPAM::accountName(c.user, c.domain ? &domain : nullptr, &account, nullptr, nullptr))
            << c.user;
        EXPECT_EQ(account, c.account) << c.user;
    }
    std::string account;
    EXPECT_FALSE(ZSystemAuthPAM::accountName("CORP\\", nullptr, &account, nullptr, nullptr));
    EXPECT_FALSE(ZSystemAuthPAM::accountName("", nullptr, &account, nullptr, nullptr));
}

}  // namespace

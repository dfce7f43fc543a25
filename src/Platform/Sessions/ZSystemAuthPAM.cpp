#include "Platform/Sessions/ZSystemAuthPAM.h"

#include <security/pam_appl.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <cstdlib>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSystemSessionLinux.h"
#include "Platform/Sessions/ZSystemUserTokenPosix.h"

Z_DEFINE_CLASS_NAME(ZSystemAuthPAM);
Z_REGISTER_IMPLEMENTATION(ZSystemAuthPAM, ZSystemAuth, &ZSystemAuthPAM::create, 1);

const char* const ZSystemAuthPAM::kServiceName = "telvane";

namespace {

constexpr const char* kTag = "SystemAuthPAM";

// What the conversation answers with. The password stays in this process's
// memory only as long as the check runs and is wiped afterwards.
struct Conversation {
    const char* userName;
    std::string password;
    ~Conversation() { explicit_bzero(password.data(), password.size()); }
};

int converse(int count, const pam_message** messages, pam_response** responses, void* context) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !responses || !context)
        return PAM_CONV_ERR;
    auto* conversation = static_cast<Conversation*>(context);
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        const char* reply = nullptr;
        switch (message ? message->msg_style : -1) {
        case PAM_PROMPT_ECHO_OFF:
            reply = conversation->password.c_str();
            break;
        case PAM_PROMPT_ECHO_ON:
            reply = conversation->userName;
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            ZLog(kTag, nullptr, kZLogDebug, "pam says [%s].", message->msg ? message->msg : "");
            break;
        default:
            for (int j = 0; j < i; ++j) {
                if (answers[j].resp) {
                    explicit_bzero(answers[j].resp, strlen(answers[j].resp));
                    std::free(answers[j].resp);
                }
            }
            std::free(answers);
            return PAM_CONV_ERR;
        }
        if (reply) {
            answers[i].resp = strdup(reply);
            if (!answers[i].resp) {
                for (int j = 0; j < i; ++j) {
                    if (answers[j].resp) {
                        explicit_bzero(answers[j].resp, strlen(answers[j].resp));
                        std::free(answers[j].resp);
                    }
                }
                std::free(answers);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

}  // namespace

ZRef<ZObject> ZSystemAuthPAM::create() { return ZRef<ZObject>(new ZSystemAuthPAM); }

void* ZSystemAuthPAM::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemAuthPAM, ZObject, ZSystemAuth>(this, name);
}

bool ZSystemAuthPAM::accountName(const std::string& userName, const std::string* domain, std::string* account,
                                 std::string* domainOut, std::string* userOut) {
    std::string domainPart, userPart;
    bool isPrincipalName = false;
    if (domain) {
        domainPart = *domain;
        userPart = userName;
    } else if (size_t backslash = userName.find('\\'); backslash != std::string::npos) {
        domainPart = userName.substr(0, backslash);
        userPart = userName.substr(backslash + 1);
    } else if (userName.find('@') != std::string::npos) {
        isPrincipalName = true;
        userPart = userName;
    } else {
        domainPart = ".";
        userPart = userName;
    }
    if (userPart.empty())
        return false;

    bool isLocal = false;
    if (!isPrincipalName) {
        ZRef<ZString> computer = ZSystemSessionLinux::computerName();
        if (domainPart == "." || domainPart.empty()) {
            isLocal = true;
            if (computer)
                domainPart = computer->UTF8String();
            else
                ZLog(kTag, nullptr, kZLogDebug, "failed to get computer name with error [%lu].", static_cast<uint32_t>(errno));
        } else if (computer && strcasecmp(domainPart.c_str(), computer->UTF8String()) == 0) {
            isLocal = true;
        }
    }
    if (domainOut)
        *domainOut = domainPart;
    if (userOut)
        *userOut = userPart;
    if (account)
        *account = isPrincipalName || isLocal ? userPart : domainPart + "\\" + userPart;
    return true;
}

ZResult ZSystemAuthPAM::authenticate(const ZString* userName, const ZString* domain, const ZString* password,
                                     bool* isValid, ZRef<ZSystemUserToken>& token) {
    if (isValid)
        *isValid = false;
    const char* user = userName ? userName->UTF8String() : nullptr;
    if (!user || !*user) {
        ZLog(kTag, this, kZLogDebug, "empty username, failing.");
        return kZErrFail;
    }
    const char* domainText = domain ? domain->UTF8String() : nullptr;
    ZLog(kTag, this, kZLogDebug, "authenticating user [%s] in domain [%s].", user, domainText ? domainText : "");

    std::string givenDomain = domainText ? domainText : "";
    std::string account, domainPart, userPart;
    if (!accountName(user, domainText ? &givenDomain : nullptr, &account, &domainPart, &userPart)) {
        ZLog(kTag, this, kZLogDebug, "empty username, failing.");
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogDebug, "computed username is [%s\\%s].", domainPart.c_str(), userPart.c_str());

    // A blank password never passes, whatever the system's policy would say.
    const char* secret = password ? password->UTF8String() : nullptr;
    if (!secret || !*secret) {
        ZLog(kTag, this, kZLogDebug, "user with empty password.");
        return kZErrSystemAuthEmptyPassword;
    }

    Conversation conversation{account.c_str(), secret};
    pam_conv conv{&converse, &conversation};
    pam_handle_t* handle = nullptr;
    int status = pam_start(kServiceName, account.c_str(), &conv, &handle);
    if (status == PAM_SUCCESS)
        status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // Modules may map the name: the token is of the user PAM settled on.
    std::string authenticated = account;
    if (status == PAM_SUCCESS) {
        const void* item = nullptr;
        if (pam_get_item(handle, PAM_USER, &item) == PAM_SUCCESS && item && *static_cast<const char*>(item))
            authenticated = static_cast<const char*>(item);
    }
    if (handle)
        pam_end(handle, status);

    if (status == PAM_AUTHINFO_UNAVAIL) {
        ZLog(kTag, this, kZLogDebug, "no logon servers available to check auth.");
        return kZErrSystemAuthUnavailable;
    }
    if (status != PAM_SUCCESS) {
        ZLog(kTag, this, kZLogDebug, "logon failed with error [%lu].", static_cast<uint32_t>(status));
        return kZErrFail;
    }

    if (ZRef<ZSystemUserTokenPosix> holder =
            ZSystemUserTokenPosix::tokenWithHandle(ZAccessToken::tokenForUserName(authenticated.c_str()))) {
        ZLog(kTag, this, kZLogDebug, "auth handle %p", static_cast<void*>(holder->handle()));
        token = ZRef<ZSystemUserToken>(holder.get());
    } else {
        ZLog(kTag, this, kZLogDebug, "user [%s] has no local account, no token.", authenticated.c_str());
    }
    if (isValid)
        *isValid = true;
    return kZOK;
}

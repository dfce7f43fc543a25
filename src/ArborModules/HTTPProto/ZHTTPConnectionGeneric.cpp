#include "ArborModules/HTTPProto/ZHTTPConnectionGeneric.h"

#include <cctype>
#include <mutex>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/MHTTPRedirectHandler.h"
#include "ArborModules/HTTPProto/ZHTTPAuthChallenge.h"
#include "ArborModules/HTTPProto/ZHTTPCookieManager.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"
#include "ArborModules/HTTPProto/ZHTTPCredentialStorage.h"
#include "ArborModules/HTTPProto/ZHTTPDigestAuthChallenge.h"
#include "ArborModules/HTTPProto/ZHTTPErrors.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPProtectionSpace.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPSimpleConnection.h"

Z_DEFINE_CLASS_NAME(ZHTTPConnectionGeneric);
Z_REGISTER_IMPLEMENTATION(ZHTTPConnectionGeneric, ZHTTPConnection, &ZHTTPConnectionGeneric::create, 1);

namespace {

constexpr char kLogTag[] = "ZHTTPConnection";

std::string lowercase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int32_t portOf(const ZURL* url) {
    ZRef<ZNumber> port = url ? url->port() : nullptr;
    return port ? port->intValue() : -1;
}

bool isSameOrigin(const ZURL* a, const ZURL* b) {
    return lowercase(ZStringToUTF8(a->scheme().get())) == lowercase(ZStringToUTF8(b->scheme().get())) &&
           lowercase(ZStringToUTF8(a->host().get())) == lowercase(ZStringToUTF8(b->host().get())) && portOf(a) == portOf(b);
}

// The text before the first ":" is a scheme when it is one: a letter, then
// letters, digits, "+", "-" or ".", before any "/", "?" or "#".
bool hasScheme(const std::string& reference) {
    const size_t colon = reference.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    if (!std::isalpha(static_cast<unsigned char>(reference[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = reference[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

// Carries one wire connection's events to the main thread. The wire's lists
// call it on the wire's thread; it posts each event to the main thread, where
// it is handed to the owner unless the owner has detached it meanwhile (the
// wire was replaced or cancelled, or the owner went away).
class ZHTTPConnectionGeneric::Relay : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Relay> create(ZHTTPConnectionGeneric* owner) { return ZRef<Relay>(new Relay(owner)); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Relay, ZObject>(this, name); }

    // The wire's lists hold selectors that own this relay (as their bound
    // argument), so it lives as long as the wire may still call it, even
    // after the owner has let both go.
    void attach(ZHTTPSimpleConnection* wire) {
        wire->socketObservers.add(bound(&Relay::onSocketInfo));
        wire->responseObservers.add(bound(&Relay::onResponse));
        wire->dataObservers.add(bound(&Relay::onData));
        wire->finishObservers.add(bound(&Relay::onFinish));
        wire->errorObservers.add(bound(&Relay::onError));
    }
    void detach() {
        std::lock_guard<std::mutex> guard(m_ownerLock);
        m_owner = nullptr;
    }

private:
    explicit Relay(ZHTTPConnectionGeneric* owner) : m_owner(owner) {}
    ~Relay() override = default;

    // Wire thread: the selector keeps this relay alive until it has run.
    template <typename M>
    void post(M method, ZSelectorArg argument) {
        ZRef<ZSelector> selector = ZSelector::createWithMethod(this, method);
        if (argument.kind() != ZSelectorArg::Kind::kNone)
            selector = selector->bind(argument);
        // Without a main run loop the event is dropped; the program is ending.
        (void)ZPerformSelector(std::move(selector), nullptr, /*runNowIfOnMainThread=*/false);
    }
    template <typename F>
    ZRef<ZSelector> bound(F function) {
        return ZSelector::create(static_cast<Relay*>(nullptr), function)->bind(ZSelectorArg(static_cast<MObject*>(this)));
    }
    static void onSocketInfo(Relay*, Relay* self, ZObject*, MObject* info) {
        self->post(&Relay::deliverSocketInfo, ZSelectorArg(info));
    }
    static void onResponse(Relay*, Relay* self, ZObject*, ZHTTPResponse* response) {
        self->post(&Relay::deliverResponse, ZSelectorArg(response));
    }
    static void onData(Relay*, Relay* self, ZObject*, ZData* data) { self->post(&Relay::deliverData, ZSelectorArg(data)); }
    static void onFinish(Relay*, Relay* self, ZObject*) { self->post(&Relay::deliverFinish, ZSelectorArg()); }
    static void onError(Relay*, Relay* self, ZObject*, ZError* error) {
        self->post(&Relay::deliverError, ZSelectorArg(error));
    }

    // Main thread.
    ZHTTPConnectionGeneric* owner() {
        std::lock_guard<std::mutex> guard(m_ownerLock);
        return m_owner;
    }
    void deliverSocketInfo(MObject* info) {
        if (ZHTTPConnectionGeneric* o = owner())
            o->wireDidReceiveSocketInfo(info);
    }
    void deliverResponse(ZHTTPResponse* response) {
        if (ZHTTPConnectionGeneric* o = owner())
            o->wireDidReceiveResponse(response);
    }
    void deliverData(ZData* data) {
        if (ZHTTPConnectionGeneric* o = owner())
            o->wireDidReceiveData(data);
    }
    void deliverFinish() {
        if (ZHTTPConnectionGeneric* o = owner())
            o->wireDidFinish();
    }
    void deliverError(ZError* error) {
        if (ZHTTPConnectionGeneric* o = owner())
            o->wireDidFail(error);
    }

    std::mutex m_ownerLock;                  // guards m_owner
    ZHTTPConnectionGeneric* m_owner;         // not retained; cleared by detach
};

Z_DEFINE_CLASS_NAME(ZHTTPConnectionGeneric::Relay);

ZHTTPConnectionGeneric::ZHTTPConnectionGeneric() : m_cookieManager(ZHTTPCookieManager::sharedManager()) {}

ZHTTPConnectionGeneric::~ZHTTPConnectionGeneric() {
    // Releasing the last reference cancels the exchange.
    if (m_relay)
        m_relay->detach();
    if (m_wire)
        m_wire->cancel();
}

ZRef<ZObject> ZHTTPConnectionGeneric::create() { return ZRef<ZObject>(new ZHTTPConnectionGeneric); }

void* ZHTTPConnectionGeneric::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPConnectionGeneric, ZHTTPConnection>(this, name);
}

void ZHTTPConnectionGeneric::setRequest(ZHTTPRequest* request) { m_request.reset(request); }

void ZHTTPConnectionGeneric::setCookieManager(ZHTTPCookieManager* manager) { m_cookieManager.reset(manager); }

void ZHTTPConnectionGeneric::setCredentialStorage(ZHTTPCredentialStorage* storage) {
    m_credentialStorage.reset(storage);
}

void ZHTTPConnectionGeneric::setTimeout(double seconds) {
    m_timeout = seconds;
    if (m_wire)
        m_wire->setTimeout(seconds);
}

ZRef<ZHTTPRequest> ZHTTPConnectionGeneric::currentRequest() {
    return m_isRedirecting && m_redirectRequest ? m_redirectRequest : m_request;
}

void ZHTTPConnectionGeneric::start() {
    if (m_isStarted)
        return;
    m_isStarted = true;
    restart();
}

void ZHTTPConnectionGeneric::restart() {
    if (m_isCancelled || !m_request)
        return;
    releaseWire();
    ++m_restartCount;
    m_isRedirecting = false;
    m_isAuthenticating = false;
    m_wire = ZHTTPSimpleConnection::connectionWithRequest(m_request.get(), m_isKeepAlive);
    m_wire->setTimeout(m_timeout);
    m_wire->setCookieManager(m_cookieManager.get());
    m_wire->setUseProxy(m_usesProxy);
    m_wire->setVerifyPeer(m_verifiesPeer);
    m_relay = Relay::create(this);
    m_relay->attach(m_wire.get());
    ZResult r = m_wire->start();
    if (r.failed()) {
        releaseWire();
        ZRef<ZHTTPConnectionGeneric> self(this);
        errorObservers.fire(static_cast<ZObject*>(this), ZError::errorWithCode(r, nullptr));
    }
}

void ZHTTPConnectionGeneric::releaseWire() {
    if (m_relay) {
        m_relay->detach();
        m_relay = nullptr;
    }
    if (m_wire) {
        // A wire still running is stopped; its thread keeps it alive until it
        // returns.
        m_wire->cancel();
        m_wire = nullptr;
    }
}

void ZHTTPConnectionGeneric::cancel() {
    if (m_isCancelled)
        return;
    m_isCancelled = true;
    releaseWire();
}

void ZHTTPConnectionGeneric::wireDidReceiveSocketInfo(MObject* info) {
    if (m_isCancelled)
        return;
    ZRef<ZHTTPConnectionGeneric> self(this);
    socketObservers.fire(static_cast<ZObject*>(this), info);
}

void ZHTTPConnectionGeneric::wireDidReceiveResponse(ZHTTPResponse* response) {
    if (m_isCancelled)
        return;
    ZRef<ZHTTPConnectionGeneric> self(this);
    handleResponse(response);
}

void ZHTTPConnectionGeneric::handleResponse(ZHTTPResponse* response) {
    m_isRedirecting = false;
    m_isAuthenticating = false;
    const int32_t status = response->statusCode();
    if (m_redirectHandler && (status == 301 || status == 302 || status == 303 || status == 307)) {
        m_isRedirecting = true;
        m_redirectRequest = nullptr;
        ZRef<ZHTTPRequest> proposed;
        if (m_redirectCount >= kMaxRedirects) {
            ZLog(kLogTag, this, kZLogDebug, "too many redirects (%d), refusing", m_redirectCount);
        } else if (ZRef<ZString> location = response->header()->valueForName("location")) {
            proposed = redirectRequestForLocation(m_request.get(), location.get(), status);
        }
        m_redirectRequest = m_redirectHandler->connectionWillRedirect(this, proposed.get(), response);
        return;
    }
    if (status == 401 && !challengeObservers.isEmpty()) {
        m_isAuthenticating = true;
        m_challengeResponse.reset(response);
        m_challengeBody = ZMutableData::data();
        return;
    }
    responseObservers.fire(static_cast<ZObject*>(this), response);
}

void ZHTTPConnectionGeneric::wireDidReceiveData(ZData* data) {
    if (m_isCancelled)
        return;
    ZRef<ZHTTPConnectionGeneric> self(this);
    if (m_isRedirecting)
        return;
    if (m_isAuthenticating) {
        // Kept for the case the challenge cannot be answered; what goes past
        // the bound is dropped.
        if (m_challengeBody && data && m_challengeBody->length() + data->length() <= kMaxChallengeBody)
            (void)m_challengeBody->appendData(data);  // short memory shows as a short 401 body
        return;
    }
    dataObservers.fire(static_cast<ZObject*>(this), data);
}

void ZHTTPConnectionGeneric::wireDidFinish() {
    if (m_isCancelled)
        return;
    ZRef<ZHTTPConnectionGeneric> self(this);
    handleFinish();
}

void ZHTTPConnectionGeneric::handleFinish() {
    if (m_isRedirecting) {
        if (m_redirectRequest) {
            ZRef<ZHTTPRequest> next = m_redirectRequest;
            m_redirectRequest = nullptr;
            ZRef<ZURL> oldURL = m_request->URL();
            if (!isSameOrigin(oldURL.get(), next->URL().get())) {
                // Credentials belong to the old origin.
                m_credential = nullptr;
                m_protectionSpace = nullptr;
            }
            m_request = next;
            ++m_redirectCount;
            restart();
            return;
        }
        ZLog(kLogTag, this, kZLogDebug, "we're in redirect, but don't have proper redirect request, failing");
        m_isRedirecting = false;
        releaseWire();
        errorObservers.fire(static_cast<ZObject*>(this), ZError::errorWithCode(kZErrHTTPBodyTooLong, nullptr));
        return;
    }
    if (m_isAuthenticating) {
        m_isAuthenticating = false;
        if (!handleChallenge())
            deliverChallengeResponse();
        return;
    }
    releaseWire();
    finishObservers.fire(static_cast<ZObject*>(this));
}

void ZHTTPConnectionGeneric::wireDidFail(ZError* error) {
    if (m_isCancelled)
        return;
    ZRef<ZHTTPConnectionGeneric> self(this);
    m_isRedirecting = false;
    m_isAuthenticating = false;
    releaseWire();
    errorObservers.fire(static_cast<ZObject*>(this), error);
}

void ZHTTPConnectionGeneric::deliverChallengeResponse() {
    ZRef<ZHTTPResponse> response = m_challengeResponse;
    ZRef<ZMutableData> body = m_challengeBody;
    m_challengeResponse = nullptr;
    m_challengeBody = nullptr;
    releaseWire();
    if (response)
        responseObservers.fire(static_cast<ZObject*>(this), response);
    if (m_isCancelled)
        return;
    if (body && body->length() > 0)
        dataObservers.fire(static_cast<ZObject*>(this), body);
    if (m_isCancelled)
        return;
    finishObservers.fire(static_cast<ZObject*>(this));
}

bool ZHTTPConnectionGeneric::handleChallenge() {
    if (!m_challengeResponse)
        return false;
    ZRef<ZString> value = m_challengeResponse->header()->valueForName("www-authenticate");
    // A credential that earned another 401 was wrong: forget it.
    if (m_credential && m_protectionSpace && m_credentialStorage)
        m_credentialStorage->removeCredentialsForProtectionSpace(m_protectionSpace.get());
    m_credential = nullptr;
    ZRef<ZURL> url = m_request->URL();
    m_protectionSpace = ZHTTPProtectionSpace::init(url->host().get(), portOf(url.get()), url->scheme().get(),
                                                   url->resourceString().get(), ZString::constant("httpdigest").get());
    if (!value)
        return false;
    ZRef<ZHTTPDigestAuthChallenge> challenge =
        ZHTTPDigestAuthChallenge::challengeWithHeader(m_protectionSpace.get(), value.get());
    if (!challenge)
        return false;
    if (m_credentialStorage) {
        ZRef<ZMutableDictionary> stored = m_credentialStorage->credentialsForProtectionSpace(m_protectionSpace.get());
        ZRef<ZMutableArray> values = stored ? stored->allValues() : nullptr;
        if (values && values->count() > 0) {
            ZRef<ZObject> first = values->objectAtIndex(0);
            if (ZHTTPCredential* credential = ZConformsTo<ZHTTPCredential>(first)) {
                m_credential.reset(credential);
                return authorizeAndRestart(challenge.get(), credential);
            }
        }
    }
    const uint64_t before = m_restartCount;
    challengeObservers.fire(static_cast<ZObject*>(this), challenge);
    // An observer that answered with useCredential started a new exchange.
    return m_restartCount != before || m_isCancelled;
}

bool ZHTTPConnectionGeneric::authorizeAndRestart(ZHTTPAuthChallenge* challenge, ZHTTPCredential* credential) {
    ZRef<ZURL> url = m_request->URL();
    ZRef<ZString> value;
    if (challenge->responseForCredential(credential, m_request->method().get(), url->requestTarget().get(), value)
            .failed())
        return false;
    ZRef<ZObject> copy = m_request->mutableCopy();
    ZMutableHTTPRequest* request = ZConformsTo<ZMutableHTTPRequest>(copy);
    if (!request)
        return false;
    request->header()->removeValuesForName("Authorization");
    request->header()->setValue("Authorization", value.get());
    m_request.reset(request);
    restart();
    return true;
}

void ZHTTPConnectionGeneric::useCredential(ZHTTPCredential* credential, ZHTTPAuthChallenge* challenge) {
    if (!credential || !challenge || m_isCancelled)
        return;
    m_credential.reset(credential);
    if (m_credentialStorage && m_protectionSpace)
        m_credentialStorage->setCredential(credential, m_protectionSpace.get());
    // A failed computation leaves the exchange as it was.
    (void)authorizeAndRestart(challenge, credential);
}

ZRef<ZHTTPRequest> ZHTTPConnectionGeneric::redirectRequestForLocation(ZHTTPRequest* current, const ZString* location,
                                                                      int32_t status) {
    if (!current || !location)
        return nullptr;
    ZRef<ZURL> base = current->URL();
    if (!base)
        return nullptr;
    const std::string text = ZStringToUTF8(location);
    if (text.empty())
        return nullptr;
    const std::string baseScheme = lowercase(ZStringToUTF8(base->scheme().get()));
    ZRef<ZURL> target;
    if (hasScheme(text)) {
        target = ZURL::URLWithString(location);
    } else if (text.compare(0, 2, "//") == 0) {
        ZRef<ZString> absolute = ZString::stringWithFormat("%s:%s", baseScheme.c_str(), text.c_str());
        target = ZURL::URLWithString(absolute.get());
    } else {
        std::string path;
        if (text[0] == '/') {
            path = text;
        } else {
            std::string basePath = ZStringToUTF8(base->percentEncodedPath().get());
            if (basePath.empty())
                basePath = "/";
            const size_t slash = basePath.rfind('/');
            path = basePath.substr(0, slash + 1) + text;
        }
        std::string host = ZStringToUTF8(base->host().get());
        if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
        ZRef<ZString> absolute =
            ZString::stringWithFormat("%s://%s:%d%s", baseScheme.c_str(), host.c_str(), portOf(base.get()), path.c_str());
        target = ZURL::URLWithString(absolute.get());
    }
    if (!target || !target->host() || target->host()->length() == 0)
        return nullptr;
    const std::string scheme = lowercase(ZStringToUTF8(target->scheme().get()));
    if (scheme != "http" && scheme != "https")
        return nullptr;
    // Never from a secure origin to a plain one.
    if (baseScheme == "https" && scheme != "https")
        return nullptr;

    ZRef<ZObject> copy = current->mutableCopy();
    ZRef<ZMutableHTTPRequest> request(ZConformsTo<ZMutableHTTPRequest>(copy));
    if (!request)
        return nullptr;
    request->setURL(target.get());
    ZHTTPHeader* header = request->header();
    header->removeValuesForName("Host");
    if (ZRef<ZString> host = ZHTTPRequest::hostFieldForURL(target.get()))
        header->setValue("Host", host.get());
    bool dropsBody = false;
    if (status == 303) {
        request->setMethod(ZString::constant("GET").get());
        dropsBody = true;
    }
    if (!isSameOrigin(base.get(), target.get())) {
        header->removeValuesForName("Authorization");
        header->removeValuesForName("Proxy-Authorization");
        header->removeValuesForName("Cookie");
        dropsBody = true;
    }
    if (dropsBody) {
        request->setBodyData(nullptr);
        request->setParts(nullptr);
        header->removeValuesForName("Content-Type");
        header->removeValuesForName("Content-Length");
    }
    return request;
}

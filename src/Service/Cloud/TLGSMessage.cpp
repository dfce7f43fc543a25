#include "Service/Cloud/TLGSMessage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPConnection.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/SSLStream/ZSSLStream.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "Service/Cloud/TLGSConnection.h"

Z_DEFINE_CLASS_NAME(TLGSMessage);

namespace {

constexpr const char kTag[] = "TLGSMessage";

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

bool isCredentialKey(const ZObject* key) {
    const ZString* k = ZConformsTo<ZString>(const_cast<ZObject*>(key));
    if (!k || !k->UTF8String())
        return false;
    for (const char* name : {"password", "access_token", "refresh_token", "cryptkey"}) {
        if (std::strcmp(k->UTF8String(), name) == 0)
            return true;
    }
    return false;
}

// A copy of the value with every credential value replaced; the depth bound
// keeps a hostile nesting from exhausting the stack.
ZRef<ZObject> redacted(ZObject* value, int depth) {
    if (!value || depth > 32)
        return ZRef<ZObject>(value);
    if (ZDictionary* dictionary = ZConformsTo<ZDictionary>(value)) {
        ZRef<ZMutableDictionary> copy = ZMutableDictionary::dictionary();
        ZRef<ZEnumerator> keys = dictionary->keyEnumerator();
        while (ZRef<ZObject> key = keys->nextObject()) {
            ZRef<ZObject> entry = isCredentialKey(key.get()) ? ZRef<ZObject>(text("***"))
                                                               : redacted(dictionary->objectForKey(key.get()).get(), depth + 1);
            (void)copy->setObjectForKey(entry.get(), key.get());  // keys and values come from a dictionary: accepted
        }
        return copy;
    }
    if (ZArray* array = ZConformsTo<ZArray>(value)) {
        ZRef<ZMutableArray> copy = ZMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i)
            (void)copy->addObject(redacted(array->objectAtIndex(i).get(), depth + 1).get());  // a copy of a valid element: accepted
        return copy;
    }
    return ZRef<ZObject>(value);
}

// The decimal Content-Length of the response; -1 when absent or not a number.
int64_t contentLengthOf(ZHTTPResponse* response) {
    ZRef<ZString> value = response->header() ? response->header()->valueForName("Content-Length") : nullptr;
    const char* digits = value ? value->UTF8String() : nullptr;
    if (!digits || !*digits)
        return -1;
    char* end = nullptr;
    const long long n = std::strtoll(digits, &end, 10);
    return (*end == '\0' && n >= 0) ? n : -1;
}

// Performed once the loop is idle; the scheduler held the connection until then.
void releaseLater(ZHTTPConnection*) {}

int32_t reconnectReasonFor(int32_t code) {
    switch (code) {
    case kTLGSErrBadReply:
        return kTLGSReasonServerError;
    case kZSSLErrSelfSigned:
    case kZSSLErrChain:
    case kZSSLErrHandshake:
        return kTLGSReasonTLS;
    case kZErrProxyNoMethod:
    case kZErrProxyAuthFailed:
    case kZErrProxyFailed:
        return kTLGSReasonProxy;
    default:
        return kTLGSReasonDisconnected;
    }
}

}  // namespace

ZRef<TLGSMessage> TLGSMessage::create(TLGSConnection* connection, ZURL* gatewayURL, const ZString* name,
                                      const ZDictionary* body, bool longPoll, const ZString* userAgent) {
    ZRef<TLGSMessage> message(new TLGSMessage);
    message->m_connection = connection;
    message->m_name.reset(const_cast<ZString*>(name));
    message->m_url = requestURL(gatewayURL, name);
    message->m_body.reset(const_cast<ZDictionary*>(body));
    message->m_isLongPoll = longPoll;
    message->m_userAgent.reset(const_cast<ZString*>(userAgent));
    message->m_responseData = ZMutableData::data();
    return message;
}

TLGSMessage::~TLGSMessage() { cancel(); }

ZRef<ZString> TLGSMessage::name() const { return m_name; }
ZRef<ZURL> TLGSMessage::url() const { return m_url; }

void* TLGSMessage::conformsTo(ZClassName name) {
    return ZConformsToChain<TLGSMessage, ZObject, MHTTPRedirectHandler>(this, name);
}

ZRef<ZURL> TLGSMessage::requestURL(const ZURL* gatewayURL, const ZString* name) {
    if (!gatewayURL || !name)
        return nullptr;
    std::string path;
    if (ZRef<ZString> p = gatewayURL->path(); p && p->UTF8String())
        path = p->UTF8String();
    const std::string last = name->UTF8String() ? name->UTF8String() : "";
    if (path.empty())
        path = "/" + last;
    else if (path.back() == '/' || path.back() == '\\')
        path += last;
    else
        path += "/" + last;
    ZRef<ZNumber> port = gatewayURL->port();
    return ZURL::URLWithComponents(gatewayURL->scheme().get(), gatewayURL->host().get(), port.get(),
                                   text(path.c_str()).get(), nullptr, nullptr, nullptr);
}

ZRef<ZString> TLGSMessage::redactedDescription(const ZDictionary* dictionary) {
    if (!dictionary)
        return text("NULL");
    ZRef<ZObject> copy = redacted(const_cast<ZDictionary*>(dictionary), 0);
    return copy->description();
}

void TLGSMessage::send() {
    if (!m_isResending)
        m_hasResentAtOnce = false;
    m_sendTime = m_connection ? m_connection->now() : 0;
    m_responseData = ZMutableData::data();
    m_response.reset();
    m_status = kTLGSErrBadReply;

    ZRef<ZData> bodyData;
    if (m_body)
        bodyData = ZPropertyList::binaryDataWithPropertyList(m_body.get());
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(m_url.get());
    if (!request) {
        didFailHTTPWithError(kZErrInvalidArguments);
        return;
    }
    request->setMethod(text("POST").get());
    if (bodyData) {
        request->header()->setValue("Content-Type", text("application/x-plist").get());
        request->setBodyData(bodyData.get());
    }
    if (m_userAgent)
        request->header()->setValue("User-Agent", m_userAgent.get());

    releaseHTTPConnection();
    m_httpConnection = ZHTTPConnection::connectionWithRequest(request.get(), 0);
    if (!m_httpConnection) {
        didFailHTTPWithError(kZErrFail);
        return;
    }
    if (m_timeout > 0)
        m_httpConnection->setTimeout(m_timeout);
    m_httpConnection->responseObservers.add(ZSelector::createWithMethod(this, &TLGSMessage::didReceiveResponse));
    m_httpConnection->dataObservers.add(ZSelector::createWithMethod(this, &TLGSMessage::didReceiveData));
    m_httpConnection->finishObservers.add(ZSelector::createWithMethod(this, &TLGSMessage::didFinish));
    m_httpConnection->errorObservers.add(ZSelector::createWithMethod(this, &TLGSMessage::didFail));
    m_httpConnection->setRedirectHandler(this);
    m_httpConnection->start();
}

void TLGSMessage::releaseHTTPConnection() {
    if (!m_httpConnection)
        return;
    // Called from the connection's own callbacks too: it stays alive until
    // this call has returned, and its later calls are deferred releases.
    ZRef<ZHTTPConnection> connection = m_httpConnection;
    connection->cancel();
    connection->setRedirectHandler(nullptr);
    connection->responseObservers.removeCallbacksForTarget(this);
    connection->dataObservers.removeCallbacksForTarget(this);
    connection->finishObservers.removeCallbacksForTarget(this);
    connection->errorObservers.removeCallbacksForTarget(this);
    m_httpConnection.reset();
    // The connection may be inside one of its callbacks: let it finish that
    // call before it goes.
    (void)ZPerformSelector(ZSelector::create(connection.get(), &releaseLater), ZRunLoop::mainRunLoop().get(),
                           /*runNowIfOnMainThread=*/false);  // refused only while the loop shuts down
}

void TLGSMessage::cancel() {
    releaseHTTPConnection();
    stopObserving();
}

ZRef<ZHTTPRequest> TLGSMessage::connectionWillRedirect(ZHTTPConnection*, ZHTTPRequest* proposed, ZHTTPResponse*) {
    if (proposed)
        m_url = proposed->URL();
    return ZRef<ZHTTPRequest>(proposed);
}

void TLGSMessage::didReceiveResponse(ZObject*, ZHTTPResponse* response) {
    m_response.reset(response);
    m_responseData = ZMutableData::data();
}

void TLGSMessage::didReceiveData(ZObject*, ZData* data) {
    if (!data)
        return;
    // Refuse an oversized reply as soon as it grows past the bound, without
    // holding the rest of it.
    if (data->length() > kMaxReplyLength - m_responseData->length()) {
        ZLog(kTag, this, kZLogDebug, "reply of [%s] longer than %llu bytes", m_name->UTF8String(),
             static_cast<unsigned long long>(kMaxReplyLength));
        releaseHTTPConnection();
        m_responseData = ZMutableData::data();
        didFailHTTPWithError(kTLGSErrBadReply);
        return;
    }
    if (m_responseData->appendData(data).failed()) {
        releaseHTTPConnection();
        didFailHTTPWithError(kTLGSErrBadReply);
    }
}

void TLGSMessage::didFinish(ZObject*) {
    ZRef<TLGSMessage> keep(this);
    ZRef<ZHTTPResponse> response = m_response;
    ZRef<ZMutableData> data = m_responseData;
    releaseHTTPConnection();
    handleReply(response.get(), data.get());
}

void TLGSMessage::didFail(ZObject*, ZError* error) {
    ZRef<TLGSMessage> keep(this);
    const int32_t code = error ? error->code().code() : kZErrFail;
    ZLog(kTag, this, kZLogDebug, "failed with error %d", code);
    releaseHTTPConnection();
    didFailHTTPWithError(code);
}

void TLGSMessage::handleReply(ZHTTPResponse* response, const ZData* body) {
    ZRef<TLGSMessage> keep(this);
    m_status = kTLGSErrBadReply;
    if (response && response->statusCode() == 200) {
        ZRef<ZObject> root;
        if (!body || body->length() == 0) {
            ZLog(kTag, this, kZLogDebug, "no data!");
            ZLog(kTag, this, kZLogDebug, "no obj!");
        } else if (!(root = ZPropertyList::propertyListWithData(body))) {
            ZLog(kTag, this, kZLogDebug, "no obj!");
        }
        ZDictionary* reply = root ? ZConformsTo<ZDictionary>(root) : nullptr;
        if (!reply) {
            ZLog(kTag, this, kZLogDebug, "no dict!");
            ZLogObjectDescription(kTag, this, kZLogInfo, response);
        } else {
            // Only a number counts as a status; anything else leaves -601.
            if (ZRef<ZNumber> status = reply->numberForKey(text("status").get()))
                m_status = static_cast<int32_t>(status->longLongValue());
            if (m_status == kTLGSErrSessionInvalid) {
                ZLog(kTag, this, kZLogInfo, "session expired, waiting for GS to reconnect");
                // One resend at once per send of the owner; a second lapse
                // waits for the connection to register again.
                if (m_connection && m_connection->handleSessionExpiry(/*mayResendAtOnce=*/!m_hasResentAtOnce)) {
                    m_hasResentAtOnce = true;
                    m_isResending = true;
                    send();
                    m_isResending = false;
                    return;
                }
                if (!m_isObservingConnection && m_connection) {
                    m_connection->stateObservers.add(ZSelector::createWithMethod(this, &TLGSMessage::notifyResult));
                    m_isObservingConnection = true;
                }
                return;
            }
            if (m_status == 0) {
                if (m_connection)
                    m_connection->setSessionTime(m_sendTime);
                ZRef<ZDictionary> keepReply(reply);
                finishObservers.fire(this, reply);
                return;
            }
        }
    }
    if (m_status >= 0)
        return;
    if (m_status == kTLGSErrUpgradeRequired) {
        if (m_connection)
            m_connection->upgradeRequired();
        return;
    }
    if (m_status == kTLGSErrBadReply) {
        ZLog(kTag, this, kZLogDebug, "request body %N", redactedDescription(m_body.get()).get());
        const int32_t httpStatus = response ? response->statusCode() : -1;
        const int64_t length = response ? contentLengthOf(response) : 0;
        ZLog(kTag, this, kZLogDebug, "bad message, status %d, length %lld", httpStatus, static_cast<long long>(length));
    }
    didFailHTTPWithError(m_status);
}

void TLGSMessage::didFailHTTPWithError(int32_t code) {
    ZRef<TLGSMessage> keep(this);
    ZLog(kTag, this, kZLogDebug, "didFailHTTPWithError msg [%s], err %s (%d).", m_name ? m_name->UTF8String() : "",
         ZResultName(ZResult(code)), code);
    if (!failureObservers.isEmpty()) {
        failureObservers.fire(this, code);
        return;
    }
    if (m_isLongPoll && code == kZErrTimeout) {
        timeoutObservers.fire(this);
        return;
    }
    ZLog(kTag, this, kZLogInfo, "notifying disconnect %d", code);
    if (m_connection)
        m_connection->requestReconnect(reconnectReasonFor(code));
}

void TLGSMessage::notifyResult() {
    if (!m_connection)
        return;
    ZRef<TLGSMessage> keep(this);
    switch (m_connection->state()) {
    case kTLGSConnected:
        ZLog(kTag, this, kZLogDebug, "GS reconnected");
        stopObserving();
        m_isResending = true;
        send();
        m_isResending = false;
        break;
    case kTLGSUpgradeRequired:
        ZLog(kTag, this, kZLogDebug, "GS upgrade required");
        stopObserving();
        failureObservers.fire(this, static_cast<int32_t>(kTLGSErrUpgradeRequired));
        break;
    case kTLGSServerError:
        ZLog(kTag, this, kZLogDebug, "GS server error");
        stopObserving();
        failureObservers.fire(this, static_cast<int32_t>(kTLGSErrServerError));
        break;
    default:
        break;
    }
}

void TLGSMessage::stopObserving() {
    if (!m_isObservingConnection)
        return;
    if (m_connection)
        m_connection->stateObservers.removeCallbacksForTarget(this);
    m_isObservingConnection = false;
}

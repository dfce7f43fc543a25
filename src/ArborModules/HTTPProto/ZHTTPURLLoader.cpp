#include "ArborModules/HTTPProto/ZHTTPURLLoader.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/MHTTPRedirectHandler.h"
#include "ArborModules/HTTPProto/ZHTTPConnection.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"

Z_DEFINE_CLASS_NAME(ZHTTPURLLoader);

// Follows every redirect the connection proposes.
class ZHTTPURLLoader::RedirectFollower : public ZObject, public MHTTPRedirectHandler {
    Z_DECLARE_CLASS();

public:
    static ZRef<RedirectFollower> create() { return ZRef<RedirectFollower>(new RedirectFollower); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<RedirectFollower, ZObject, MHTTPRedirectHandler>(this, name);
    }
    ZRef<ZHTTPRequest> connectionWillRedirect(ZHTTPConnection*, ZHTTPRequest* proposed, ZHTTPResponse*) override {
        return ZRef<ZHTTPRequest>(proposed);
    }

private:
    RedirectFollower() = default;
    ~RedirectFollower() override = default;
};

Z_DEFINE_CLASS_NAME(ZHTTPURLLoader::RedirectFollower);

ZHTTPURLLoader::ZHTTPURLLoader(ZHTTPRequest* request) : m_request(request), m_body(ZMutableData::data()) {}

ZHTTPURLLoader::~ZHTTPURLLoader() {
    if (m_connection)
        m_connection->cancel();
}

ZRef<ZHTTPURLLoader> ZHTTPURLLoader::loaderWithRequest(ZHTTPRequest* request) {
    return ZRef<ZHTTPURLLoader>(new ZHTTPURLLoader(request));
}

void* ZHTTPURLLoader::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPURLLoader, ZObject>(this, name); }

void ZHTTPURLLoader::addCompletionCallback(ZRef<ZSelector> callback) {
    if (callback)
        m_completionCallbacks.push_back(std::move(callback));
}

ZResult ZHTTPURLLoader::load(double timeoutSeconds) {
    if (!m_request)
        return kZErrFail;
    if (m_connection)
        m_connection->cancel();
    m_connection = ZHTTPConnection::connectionWithRequest(m_request.get(), 0);
    if (!m_connection)
        return kZErrFail;
    m_connection->responseObservers.add(ZSelector::createWithMethod(this, &ZHTTPURLLoader::didReceiveResponse));
    m_connection->dataObservers.add(ZSelector::createWithMethod(this, &ZHTTPURLLoader::didReceiveData));
    m_connection->finishObservers.add(ZSelector::createWithMethod(this, &ZHTTPURLLoader::didFinish));
    m_connection->errorObservers.add(ZSelector::createWithMethod(this, &ZHTTPURLLoader::didFail));
    if (!m_redirectFollower)
        m_redirectFollower = RedirectFollower::create();
    m_connection->setRedirectHandler(m_redirectFollower.get());
    m_connection->setTimeout(timeoutSeconds);
    m_connection->start();
    return kZOK;
}

void ZHTTPURLLoader::cancel() {
    if (m_connection)
        m_connection->cancel();
}

ZRef<ZURL> ZHTTPURLLoader::URL() const { return m_request ? m_request->URL() : nullptr; }

ZRef<ZHTTPResponse> ZHTTPURLLoader::response() const { return m_response; }

void ZHTTPURLLoader::didReceiveResponse(ZObject*, ZHTTPResponse* response) { m_response.reset(response); }

void ZHTTPURLLoader::didReceiveData(ZObject*, ZData* data) {
    // Short memory shows as a short body.
    (void)m_body->appendData(data);
}

void ZHTTPURLLoader::didFinish(ZObject*) { report(kZOK, m_body.get()); }

void ZHTTPURLLoader::didFail(ZObject*, ZError* error) { report(error ? error->code() : ZResult(kZErrFail), nullptr); }

void ZHTTPURLLoader::report(ZResult code, ZData* body) {
    if (m_hasReported)
        return;
    m_hasReported = true;
    ZRef<ZHTTPURLLoader> self(this);
    std::vector<ZRef<ZSelector>> callbacks = m_completionCallbacks;
    for (const ZRef<ZSelector>& callback : callbacks) {
        callback->retainTarget();
        callback->perform(static_cast<ZObject*>(this), code, m_response, ZSelectorArg(body));
        callback->releaseTarget();
    }
}

#include "ArborModules/HTTPProto/ZHTTPConnection.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPSimpleConnection.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "ArborModules/Sockets/ZProxySettingsCustom.h"

Z_DEFINE_CLASS_NAME(ZHTTPConnection);

namespace {

// Collects what one synchronous exchange reports.
class ZHTTPConnectionSynchronous : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZHTTPConnectionSynchronous> create() {
        return ZRef<ZHTTPConnectionSynchronous>(new ZHTTPConnectionSynchronous);
    }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<ZHTTPConnectionSynchronous, ZObject>(this, name);
    }
    void didReceiveResponse(ZObject*, ZHTTPResponse* response) { m_response.reset(response); }
    void didReceiveData(ZObject*, ZData* data) { (void)m_body->appendData(data); }  // short memory shows as a short body
    void didFinish(ZObject*) {}
    void didFail(ZObject*, ZError* error) { m_error.reset(error); }

    ZRef<ZHTTPResponse> m_response;
    ZRef<ZMutableData> m_body = ZMutableData::data();
    ZRef<ZError> m_error;

protected:
    ZHTTPConnectionSynchronous() = default;
    ~ZHTTPConnectionSynchronous() override = default;
};

Z_DEFINE_CLASS_NAME(ZHTTPConnectionSynchronous);

}  // namespace

void* ZHTTPConnection::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPConnection, ZObject>(this, name); }

ZRef<ZHTTPConnection> ZHTTPConnection::connectionWithRequest(ZHTTPRequest* request, uint32_t flags) {
    // The system's proxy settings are in force unless the proxy is off or the
    // program set a list of its own.
    bool wantsSystemProxy = false;
    if (!(flags & kZHTTPConnectionNoProxy)) {
        ZRef<ZProxySettings> settings = ZProxySettings::currentSettings();
        wantsSystemProxy = !settings || !ZConformsTo<ZProxySettingsCustom>(settings);
    }
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(true, kClassName);
    ZRef<ZHTTPConnection> chosen;
    for (int64_t i = 0; i < count && !chosen; ++i) {
        ZRef<ZObject> object = registry->createInstance(true, kClassName, i);
        ZRef<ZHTTPConnection> candidate(ZConformsTo<ZHTTPConnection>(object));
        if (candidate && (count == 1 || candidate->usesSystemProxySettings() == wantsSystemProxy))
            chosen = candidate;
    }
    if (!chosen)
        return nullptr;
    chosen->setRequest(request);
    chosen->setKeepAlive(!(flags & kZHTTPConnectionNoKeepAlive));
    chosen->setUseProxy(!(flags & kZHTTPConnectionNoProxy));
    chosen->setVerifyPeer(!(flags & kZHTTPConnectionNoPeerCheck));
    return chosen;
}

ZRef<ZData> ZHTTPConnection::sendSynchronousRequest(ZHTTPRequest* request, ZRef<ZHTTPResponse>& response,
                                                    ZRef<ZError>& error) {
    response = nullptr;
    error = nullptr;
    ZRef<ZHTTPConnectionSynchronous> collector = ZHTTPConnectionSynchronous::create();
    ZRef<ZHTTPSimpleConnection> wire = ZHTTPSimpleConnection::connectionWithRequest(request, /*keepAlive=*/false);
    if (!wire) {
        error = ZError::errorWithCode(kZErrInvalidArguments, nullptr);
        return ZMutableData::data();
    }
    ZHTTPConnectionSynchronous* c = collector.get();
    wire->responseObservers.add(ZSelector::createWithMethod(c, &ZHTTPConnectionSynchronous::didReceiveResponse));
    wire->dataObservers.add(ZSelector::createWithMethod(c, &ZHTTPConnectionSynchronous::didReceiveData));
    wire->finishObservers.add(ZSelector::createWithMethod(c, &ZHTTPConnectionSynchronous::didFinish));
    wire->errorObservers.add(ZSelector::createWithMethod(c, &ZHTTPConnectionSynchronous::didFail));
    // The outcome arrives through the collector.
    (void)wire->performSynchronously();
    response = collector->m_response;
    error = collector->m_error;
    return collector->m_body;
}

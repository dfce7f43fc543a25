#include "ArborModules/HTTPProto/ZDownloadQueue.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/MDownloadQueueDelegate.h"
#include "ArborModules/HTTPProto/ZDownloadQueueItem.h"
#include "ArborModules/HTTPProto/ZHTTPConnection.h"
#include "ArborModules/HTTPProto/ZHTTPCookieManager.h"
#include "ArborModules/HTTPProto/ZHTTPErrors.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"

Z_DEFINE_CLASS_NAME(ZDownloadQueue);

ZDownloadQueue::ZDownloadQueue() = default;

ZDownloadQueue::~ZDownloadQueue() { cancelAll(); }

ZRef<ZDownloadQueue> ZDownloadQueue::init() { return ZRef<ZDownloadQueue>(new ZDownloadQueue); }

void* ZDownloadQueue::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDownloadQueue, ZObject, MHTTPRedirectHandler>(this, name);
}

void ZDownloadQueue::setCookieManager(ZHTTPCookieManager* manager) { m_cookieManager.reset(manager); }

void ZDownloadQueue::addItem(ZDownloadQueueItem* item, MDownloadQueueDelegate* delegate) {
    if (!item)
        return;
    item->setDelegate(delegate);
    m_items.emplace_back(item);
    startNext();
}

void ZDownloadQueue::stopConnection() {
    if (m_connection) {
        m_connection->cancel();
        m_connection = nullptr;
    }
}

void ZDownloadQueue::cancelItem(ZDownloadQueueItem* item) {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() != item)
            continue;
        ZRef<ZDownloadQueueItem> removed = m_items[i];
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
        if (i == 0 && m_isBusy) {
            stopConnection();
            removed->discard();
            m_isBusy = false;
            startNext();
        }
        return;
    }
}

void ZDownloadQueue::cancelAll() {
    stopConnection();
    for (const ZRef<ZDownloadQueueItem>& item : m_items)
        item->discard();
    m_items.clear();
    m_isBusy = false;
}

void ZDownloadQueue::startNext() {
    while (!m_isBusy && !m_items.empty()) {
        ZRef<ZDownloadQueueItem> item = m_items.front();
        ZRef<ZString> source = item->source();
        ZLog(kLogTag, this, kZLogDebug, "starting %N", source.get());
        ZRef<ZURL> url = source ? ZURL::URLWithString(source.get()) : nullptr;
        ZRef<ZHTTPConnection> connection =
            url ? ZHTTPConnection::connectionWithRequest(ZHTTPRequest::requestWithURL(url.get()).get(), 0) : nullptr;
        if (!connection) {
            m_items.erase(m_items.begin());
            if (MDownloadQueueDelegate* delegate = item->delegate())
                delegate->downloadQueueDidFail(this, item.get(), kZErrHTTPBadStatus);
            continue;
        }
        m_connection = connection;
        connection->responseObservers.add(ZSelector::createWithMethod(this, &ZDownloadQueue::didReceiveResponse));
        connection->dataObservers.add(ZSelector::createWithMethod(this, &ZDownloadQueue::didReceiveData));
        connection->finishObservers.add(ZSelector::createWithMethod(this, &ZDownloadQueue::didFinish));
        connection->errorObservers.add(ZSelector::createWithMethod(this, &ZDownloadQueue::didFail));
        connection->setRedirectHandler(this);
        connection->setCookieManager(m_cookieManager.get());
        m_isBusy = true;
        connection->start();
    }
}

bool ZDownloadQueue::isCurrent(ZObject* connection) const {
    return m_isBusy && !m_items.empty() && m_connection && connection == m_connection.get();
}

void ZDownloadQueue::endCurrent(ZResult code) {
    ZRef<ZDownloadQueue> self(this);
    ZRef<ZDownloadQueueItem> item = m_items.front();
    m_items.erase(m_items.begin());
    stopConnection();
    if (code.failed()) {
        item->discard();
    } else if (ZResult r = item->complete(); r.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to write %N, error %s.", item->source().get(), ZResultName(r));
        code = kZErrFileIO;
    }
    m_isBusy = false;
    if (MDownloadQueueDelegate* delegate = item->delegate()) {
        if (code.ok())
            delegate->downloadQueueDidFinish(this, item.get());
        else
            delegate->downloadQueueDidFail(this, item.get(), code);
    }
    startNext();
}

ZRef<ZHTTPRequest> ZDownloadQueue::connectionWillRedirect(ZHTTPConnection*, ZHTTPRequest* proposed,
                                                          ZHTTPResponse*) {
    return ZRef<ZHTTPRequest>(proposed);
}

void ZDownloadQueue::didReceiveResponse(ZObject* connection, ZHTTPResponse* response) {
    if (!isCurrent(connection) || !response)
        return;
    m_items.front()->setResponse(response);
    const int32_t status = response->statusCode();
    if (status < 200 || status > 206)
        endCurrent(kZErrHTTPBadStatus);
}

void ZDownloadQueue::didReceiveData(ZObject* connection, ZData* data) {
    if (!isCurrent(connection))
        return;
    ZRef<ZDownloadQueueItem> item = m_items.front();
    ZResult r = item->appendData(data);
    if (r.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to write %N, error %s.", item->source().get(), ZResultName(r));
        endCurrent(kZErrFileIO);
        return;
    }
    if (MDownloadQueueDelegate* delegate = item->delegate())
        delegate->downloadQueueDidReceiveData(this, item.get());
}

void ZDownloadQueue::didFinish(ZObject* connection) {
    if (!isCurrent(connection))
        return;
    endCurrent(kZOK);
}

void ZDownloadQueue::didFail(ZObject* connection, ZError* error) {
    if (!isCurrent(connection))
        return;
    const ZResult code = error ? error->code() : ZResult(kZErrFail);
    ZLog(kLogTag, this, kZLogDebug, "failed to download %N, error %s.", m_items.front()->source().get(), ZResultName(code));
    endCurrent(code);
}

// ZDownloadQueue: downloads its items one after the other, each into memory
// or into a file, and tells each item's delegate about stored bytes,
// completion and failure. Redirects are followed. A status outside 200-206
// fails the item with kZErrHTTPBadStatus (-600), a file that cannot be
// written with kZErrFileIO (-500), a connection failure with its code; the
// next item then starts at once. Events of a connection whose item has ended
// never reach another item.
//
// Threads: main thread only (addItem, cancelItem, cancelAll and the
// connection's callbacks).
#pragma once

#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/HTTPProto/MHTTPRedirectHandler.h"

class MDownloadQueueDelegate;
class ZData;
class ZDownloadQueueItem;
class ZError;
class ZHTTPCookieManager;

class ZDownloadQueue : public ZObject, public MHTTPRedirectHandler {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZDownloadQueueItem";

    static ZRef<ZDownloadQueue> init();
    void* conformsTo(ZClassName name) override;

    // Given to every connection; null (the default): no cookies.
    void setCookieManager(ZHTTPCookieManager* manager);
    // Sets the item's delegate (not retained), appends the item and starts
    // it when nothing runs.
    void addItem(ZDownloadQueueItem* item, MDownloadQueueDelegate* delegate);
    // The running item is stopped (its partial file removed) and the next
    // starts; a waiting one is just removed. No delegate call.
    void cancelItem(ZDownloadQueueItem* item);
    // Stops the running item, removes every item and partial file; no
    // delegate call.
    void cancelAll();
    bool isBusy() const { return m_isBusy; }
    size_t pendingCount() const { return m_items.size(); }

    // The connection's callbacks.
    void didReceiveResponse(ZObject* connection, ZHTTPResponse* response);
    void didReceiveData(ZObject* connection, ZData* data);
    void didFinish(ZObject* connection);
    void didFail(ZObject* connection, ZError* error);
    ZRef<ZHTTPRequest> connectionWillRedirect(ZHTTPConnection* connection, ZHTTPRequest* proposed,
                                              ZHTTPResponse* response) override;

protected:
    ZDownloadQueue();
    ~ZDownloadQueue() override;

private:
    void startNext();
    // The first item ended: it is removed, the connection stopped, the
    // delegate told (failure when code is negative), and the next starts.
    void endCurrent(ZResult code);
    void stopConnection();
    // The callback comes from the running item's connection.
    bool isCurrent(ZObject* connection) const;

    std::vector<ZRef<ZDownloadQueueItem>> m_items;  // the running one first
    bool m_isBusy = false;
    ZRef<ZHTTPCookieManager> m_cookieManager;
    ZRef<ZHTTPConnection> m_connection;
};

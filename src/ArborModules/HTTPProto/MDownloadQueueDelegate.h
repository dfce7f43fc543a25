// MDownloadQueueDelegate: told about one download queue item, on the main
// thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZDownloadQueue;
class ZDownloadQueueItem;

class MDownloadQueueDelegate : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Body bytes were stored (the item's received count has grown).
    virtual void downloadQueueDidReceiveData(ZDownloadQueue* queue, ZDownloadQueueItem* item) = 0;
    // The item is complete (a file item's file is in place).
    virtual void downloadQueueDidFinish(ZDownloadQueue* queue, ZDownloadQueueItem* item) = 0;
    // The item ended with the code.
    virtual void downloadQueueDidFail(ZDownloadQueue* queue, ZDownloadQueueItem* item, ZResult code) = 0;

protected:
    ~MDownloadQueueDelegate() override = default;
};

// ZDownloadQueueItem: one URL of a download queue, stored in memory or in a
// file.
//
// A file item writes to a new temporary file in the destination's folder
// (created exclusively, so no link is followed), which becomes the
// destination by a rename once the download is complete and is removed when
// it fails or is cancelled; the destination is never seen half written.
//
// Threads: main thread, with its queue.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MDownloadQueueDelegate;
class ZData;
class ZFileHandle;
class ZHTTPResponse;
class ZMutableData;
class ZString;

class ZDownloadQueueItem : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A memory item.
    static ZRef<ZDownloadQueueItem> init(const ZString* source, ZObject* userObject);
    // A file item for the destination path.
    static ZRef<ZDownloadQueueItem> initWithDestination(const ZString* source, const ZString* destinationPath,
                                                        ZObject* userObject);
    void* conformsTo(ZClassName name) override;

    ZRef<ZString> source() const;
    ZRef<ZObject> userObject() const;
    ZRef<ZString> destinationPath() const;
    // The body of a memory item (null for a file item).
    ZRef<ZMutableData> data() const;
    ZRef<ZHTTPResponse> response() const;
    void setResponse(ZHTTPResponse* response);
    uint64_t received() const { return m_received; }
    // The response's Content-Length; -1 without a response or a valid field.
    int64_t contentLength() const;

    MDownloadQueueDelegate* delegate() const { return m_delegate; }
    void setDelegate(MDownloadQueueDelegate* delegate) { m_delegate = delegate; }

    // Stores body bytes: a memory item appends them; a file item creates its
    // temporary file on the first bytes and writes them. kZOK, or the
    // failure (kZErrFileIO for a short write).
    ZResult appendData(const ZData* data);
    // A file item: closes the temporary file and renames it to the
    // destination (an empty file when no bytes came). kZOK, or the failure,
    // with the temporary file removed.
    ZResult complete();
    // Closes and removes the temporary file, if any.
    void discard();
    // The temporary file's path, "" when none is open.
    const std::string& temporaryPath() const { return m_temporaryPath; }

protected:
    ZDownloadQueueItem();
    // Removes a temporary file still there.
    ~ZDownloadQueueItem() override;

private:
    ZResult openTemporaryFile();

    ZRef<ZString> m_source;
    ZRef<ZObject> m_userObject;
    ZRef<ZHTTPResponse> m_response;
    MDownloadQueueDelegate* m_delegate = nullptr;  // not retained
    uint64_t m_received = 0;
    ZRef<ZString> m_destinationPath;
    ZRef<ZFileHandle> m_file;
    std::string m_temporaryPath;
    ZRef<ZMutableData> m_data;
};

#include "ArborModules/HTTPProto/ZDownloadQueueItem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"

Z_DEFINE_CLASS_NAME(ZDownloadQueueItem);

ZDownloadQueueItem::ZDownloadQueueItem() = default;

ZDownloadQueueItem::~ZDownloadQueueItem() { discard(); }

ZRef<ZDownloadQueueItem> ZDownloadQueueItem::init(const ZString* source, ZObject* userObject) {
    ZRef<ZDownloadQueueItem> item(new ZDownloadQueueItem);
    item->m_source.reset(const_cast<ZString*>(source));
    item->m_userObject.reset(userObject);
    item->m_data = ZMutableData::data();
    return item;
}

ZRef<ZDownloadQueueItem> ZDownloadQueueItem::initWithDestination(const ZString* source,
                                                                 const ZString* destinationPath,
                                                                 ZObject* userObject) {
    ZRef<ZDownloadQueueItem> item(new ZDownloadQueueItem);
    item->m_source.reset(const_cast<ZString*>(source));
    item->m_userObject.reset(userObject);
    item->m_destinationPath.reset(const_cast<ZString*>(destinationPath));
    return item;
}

void* ZDownloadQueueItem::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDownloadQueueItem, ZObject>(this, name);
}

ZRef<ZString> ZDownloadQueueItem::source() const { return m_source; }
ZRef<ZObject> ZDownloadQueueItem::userObject() const { return m_userObject; }
ZRef<ZString> ZDownloadQueueItem::destinationPath() const { return m_destinationPath; }
ZRef<ZMutableData> ZDownloadQueueItem::data() const { return m_data; }
ZRef<ZHTTPResponse> ZDownloadQueueItem::response() const { return m_response; }
void ZDownloadQueueItem::setResponse(ZHTTPResponse* response) { m_response.reset(response); }

int64_t ZDownloadQueueItem::contentLength() const {
    if (!m_response)
        return -1;
    ZRef<ZString> text = m_response->header()->valueForName("content-length");
    if (!text || !text->UTF8String())
        return -1;
    const char* p = text->UTF8String();
    if (!*p)
        return -1;
    int64_t value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9' || value > (INT64_MAX - 9) / 10)
            return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

ZResult ZDownloadQueueItem::openTemporaryFile() {
    const char* destination = m_destinationPath ? m_destinationPath->UTF8String() : nullptr;
    if (!destination || !*destination)
        return kZErrInvalidArguments;
    // Beside the destination, so that the rename stays on one file system;
    // mkostemp creates it exclusively and never follows a link.
    std::string path(destination);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + name + ".part-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return ZResultFromErrno(errno);
    m_file = ZFileHandle::fileHandleWithNativeHandle(fd, /*owns=*/true);
    if (!m_file) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return kZErrFail;
    }
    m_temporaryPath = pattern;
    return kZOK;
}

ZResult ZDownloadQueueItem::appendData(const ZData* data) {
    const uint64_t length = data ? data->length() : 0;
    if (!m_destinationPath) {
        if (length)
            Z_RETURN_IF_FAILED(m_data->appendData(data));
        m_received += length;
        return kZOK;
    }
    if (!m_file)
        Z_RETURN_IF_FAILED(openTemporaryFile());
    if (length) {
        uint64_t written = 0;
        Z_RETURN_IF_FAILED(m_file->write(data->bytes(), length, &written));
        if (written != length)
            return kZErrFileIO;
    }
    m_received += length;
    return kZOK;
}

ZResult ZDownloadQueueItem::complete() {
    if (!m_destinationPath)
        return kZOK;
    if (!m_file)
        Z_RETURN_IF_FAILED(openTemporaryFile());
    ZResult r = m_file->closeFile();
    m_file = nullptr;
    if (r.ok() && ::rename(m_temporaryPath.c_str(), m_destinationPath->UTF8String()) != 0)
        r = ZResultFromErrno(errno);
    if (r.failed()) {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
        return r;
    }
    m_temporaryPath.clear();
    return kZOK;
}

void ZDownloadQueueItem::discard() {
    if (m_file) {
        // The file is removed next; how its close went does not matter.
        (void)m_file->closeFile();
        m_file = nullptr;
    }
    if (!m_temporaryPath.empty()) {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
    }
}

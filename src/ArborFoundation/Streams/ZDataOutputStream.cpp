#include "ArborFoundation/Streams/ZDataOutputStream.h"

#include <cstdint>
#include <new>
#include <utility>

#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(ZDataOutputStream);

ZDataOutputStream::~ZDataOutputStream() = default;

ZRef<ZDataOutputStream> ZDataOutputStream::streamWithData(ZMutableData* data) {
    ZRef<ZDataOutputStream> stream(new ZDataOutputStream);
    stream->initWithData(data);
    return stream;
}

void* ZDataOutputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDataOutputStream, ZOutputStream>(this, name);
}

void ZDataOutputStream::initWithData(ZMutableData* data) {
    ZRef<ZMutableData> kept(data);
    Lock lock(m_lock);
    std::swap(m_data, kept);  // the previous data is released after unlocking
}

ZResult ZDataOutputStream::write(const void* bytes, uint64_t length) {
    Lock lock(m_lock);
    if (!m_data)
        return kZErrFail;
    if (length == 0)
        return kZOK;
    if (!bytes || length > SIZE_MAX)
        return kZErrInvalidArguments;
    ZResult result = m_data->appendBytes(bytes, static_cast<size_t>(length));
    if (result.failed())
        return result;
    addToByteCountLocked(length);
    return kZOK;
}
